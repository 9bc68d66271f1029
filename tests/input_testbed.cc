// The umockdev testbed's process, the devices it holds and the writes into
// them; the environment and text-file helpers the rigs share.
#include "tests/input_testbed.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/xserver.h"

extern char** environ;

namespace e2e {

namespace {

constexpr double kWriteTimeoutSeconds = 2;

// One message from the testbed's process, with the descriptor it carries
// put in *fd; empty when none comes within ten seconds.
std::string receive(int socket, int* fd) {
  pollfd p{socket, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return "";
  char buf[4096];
  iovec iov{buf, sizeof buf};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  if (n <= 0) return "";
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int got;
    std::memcpy(&got, CMSG_DATA(c), sizeof got);
    if (fd) {
      *fd = got;
    } else {
      close(got);
    }
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string missingPieces() {
  for (const char* built : {INPUT_RIG_PRELOAD, INPUT_RIG_TESTBED}) {
    if (access(built, R_OK) != 0) return std::string(built) + " is missing";
  }
  if (UMOCKDEV_PRELOAD[0] != '/' || access(UMOCKDEV_PRELOAD, R_OK) != 0) {
    return std::string(UMOCKDEV_PRELOAD) + " is missing (package umockdev)";
  }
  return "";
}

// A position on the pad in its own units.
int32_t units(double v) { return static_cast<int32_t>(std::lround(v)); }

}  // namespace

// --- Process helpers -----------------------------------------------------

std::map<std::string, std::string> environmentChanges(const std::vector<std::string>& entries) {
  std::map<std::string, std::string> env;
  for (const std::string& e : entries) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  return env;
}

std::set<std::string> openDescriptorTargets(pid_t pid) {
  std::set<std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
    if (!target.empty()) out.insert(target.string());
  }
  return out;
}

std::vector<std::string> plainEnvironment(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('=') + 1);
    if (key == "UMOCKDEV_DIR=" || key == "LD_PRELOAD=") continue;
    bool replaced = false;
    for (const std::string& s : set) replaced |= s.compare(0, key.size(), key) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& s : set) env.push_back(s);
  return env;
}

// --- The testbed ---------------------------------------------------------

InputTestbed::InputTestbed() {
  whyNot_ = missingPieces();
  if (!whyNot_.empty()) return;
  char dirTemplate[] = "/tmp/trelk-rig.XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    whyNot_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = dirTemplate;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    whyNot_ = std::string("socketpair: ") + std::strerror(errno);
    return;
  }
  // It also removes the directory when it ends, should this process die
  // before its destructor runs.
  process_ =
      spawnWith({INPUT_RIG_TESTBED, dir_}, plainEnvironment({}), dir_ + "/testbed.stderr", pair[1]);
  close(pair[1]);
  socket_ = pair[0];
  std::string hello = receive(socket_, nullptr);
  if (hello.rfind("root ", 0) != 0) {
    whyNot_ = "the testbed process did not start: " + readTextFile(dir_ + "/testbed.stderr");
    return;
  }
  root_ = hello.substr(5);
}

InputTestbed::~InputTestbed() {
  // The testbed's process ends, removing the testbed, when its socket closes.
  if (socket_ >= 0) close(socket_);
  if (process_ > 0) {
    for (double deadline = monotonicNow() + 3; monotonicNow() < deadline;) {
      if (waitpid(process_, nullptr, WNOHANG) == process_) {
        process_ = -1;
        break;
      }
      std::this_thread::sleep_for(5ms);  // waiting for another process to exit
    }
    stopProcess(process_);
  }
  // TRELK_RIG_KEEP=1 keeps the configuration and the logs for a look.
  if (!dir_.empty() && !std::getenv("TRELK_RIG_KEEP")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::vector<std::string> InputTestbed::preloadEnvironment() const {
  // The mending library must come first: umockdev's own calls the C
  // library directly, past anything loaded after it.
  return {"UMOCKDEV_DIR=" + root_,
          std::string("LD_PRELOAD=") + INPUT_RIG_PRELOAD + ":" + UMOCKDEV_PRELOAD};
}

bool InputTestbed::add(const DeviceSpec& desc, int& fd, std::string& pty) {
  if (socket_ < 0 || root_.empty()) return false;
  std::string n = std::to_string(desc.event);
  std::string node = "/dev/input/event" + n;
  std::string sysfs = dir_ + "/event" + n + ".umockdev";
  std::string ioctls = dir_ + "/event" + n + ".ioctl";
  std::string data = root_ + "/run/udev/data";
  std::error_code ignored;
  std::filesystem::create_directories(data, ignored);
  if (!writeTextFile(sysfs, sysfsDescription(desc)) ||
      !writeTextFile(ioctls, ioctlDescription(desc)) ||
      !writeTextFile(
          data + "/c" + std::to_string(kInputMajor) + ":" + std::to_string(eventMinor(desc)),
          udevDatabase(desc))) {
    whyNot_ = "cannot write the description of " + desc.name;
    return false;
  }
  std::string request = "add " + node + " " + sysfs + " " + ioctls;
  send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = receive(socket_, &fd);
  if (answer.rfind("ok ", 0) != 0 || fd < 0) {
    whyNot_ = "the testbed did not add " + desc.name + ": " +
              (answer.empty() ? std::string("no answer") : answer);
    return false;
  }
  pty = answer.substr(3);
  // A full PTY must not block the test: writes wait in poll, with a limit.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

template <typename Device>
std::unique_ptr<Device> InputTestbed::addDevice(const DeviceSpec& desc, bool plugged) {
  int fd = -1;
  std::string pty;
  if (!add(desc, fd, pty)) return nullptr;
  if (plugged) announce(desc, "add");
  return std::make_unique<Device>(desc, fd, pty);
}

std::unique_ptr<Mouse> InputTestbed::addMouse(const DeviceSpec& desc, bool plugged) {
  return addDevice<Mouse>(desc, plugged);
}

std::unique_ptr<Touchpad> InputTestbed::addTouchpad(const DeviceSpec& desc, bool plugged) {
  return addDevice<Touchpad>(desc, plugged);
}

std::unique_ptr<Keyboard> InputTestbed::addKeyboard(const DeviceSpec& desc, bool plugged) {
  return addDevice<Keyboard>(desc, plugged);
}

void InputTestbed::shareWithAllUsers() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  auto share = [&](const fs::path& p) {
    if (fs::is_symlink(fs::symlink_status(p, ignored))) return;
    fs::file_status st = fs::status(p, ignored);
    // umockdev answers a device's ioctls through a socket beside it.
    fs::perms add = fs::is_directory(st) ? fs::perms(0755)
                    : fs::is_socket(st)  ? fs::perms(0666)
                                         : fs::perms(0644);
    fs::permissions(p, add, fs::perm_options::add, ignored);
  };
  // Its udev monitors are sockets that each reader binds in the root.
  fs::permissions(root_, fs::perms(01777), fs::perm_options::replace, ignored);
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    share(it->path());
  }
}

// Tells every udev monitor in the testbed that the device's event node came
// or went, the way udevd tells its monitors, with all of the device's
// properties. (umockdev's own sender looks the device up through this
// process's libudev, which sees the real /sys, and sends only a few
// properties.) The monitors are the Unix sockets umockdev puts at
// $root/eventN in place of netlink.
void InputTestbed::announce(const DeviceSpec& desc, const std::string& action) {
  static uint64_t seqnum = 1000;
  std::string message = udevMessage(desc, action, ++seqnum);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("event", 0) != 0 || !entry.is_socket(ignored)) continue;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", entry.path().c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
  }
}

// --- Writing into the devices -------------------------------------------

InputDevice::InputDevice(DeviceSpec desc, int fd, const std::string& pty)
    : spec_(std::move(desc)), fd_(fd), pty_(pty) {
  // Never made this process's controlling terminal, never read.
  if (!pty.empty()) ptyFd_ = open(pty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

InputDevice::~InputDevice() {
  if (ptyFd_ >= 0) close(ptyFd_);
  if (fd_ >= 0) close(fd_);
}

int InputDevice::unread() const {
  int n = 0;
  if (ptyFd_ < 0 || ioctl(ptyFd_, FIONREAD, &n) != 0) return -1;
  return n;
}

bool InputDevice::waitUntilRead(std::chrono::milliseconds timeout) {
  double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
  for (;;) {
    int n = unread();
    if (n == 0) return true;
    if (n < 0 || monotonicNow() >= deadline) return false;
    std::this_thread::sleep_for(1ms);  // waiting for the server to read its device
  }
}

bool InputDevice::frame(std::initializer_list<InputEvent> events) {
  return frame(std::vector<InputEvent>(events));
}

bool InputDevice::frame(const std::vector<InputEvent>& events) {
  std::vector<input_event> out;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  timeval tv{ts.tv_sec, ts.tv_nsec / 1000};
  lastStamp_ = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  for (const InputEvent& e : events) out.push_back(input_event{tv, e.type, e.code, e.value});
  out.push_back(input_event{tv, EV_SYN, SYN_REPORT, 0});
  const char* bytes = reinterpret_cast<const char*>(out.data());
  std::size_t size = out.size() * sizeof(input_event), done = 0;
  lastWrite_ = monotonicNow();
  double deadline = lastWrite_ + kWriteTimeoutSeconds;
  while (done < size) {
    ssize_t n = write(fd_, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "writing into " << name() << ": " << std::strerror(errno);
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) {
      ADD_FAILURE() << "the reader has not read " << name() << " for " << kWriteTimeoutSeconds
                    << " s: the write into its device timed out";
      return false;
    }
  }
  return true;
}

bool Mouse::move(int dx, int dy) {
  std::vector<InputEvent> events;
  if (dx) events.push_back({EV_REL, REL_X, dx});
  if (dy) events.push_back({EV_REL, REL_Y, dy});
  return frame(events);
}

bool Mouse::button(int code, bool down) {
  return frame({{EV_KEY, static_cast<uint16_t>(code), down ? 1 : 0}});
}

bool Mouse::click(int code) {
  if (!button(code, true)) return false;
  std::this_thread::sleep_for(50ms);  // a hand's click, longer than libinput's debouncing
  return button(code, false);
}

bool Mouse::wheel(int notches) {
  return frame({{EV_REL, REL_WHEEL, notches}, {EV_REL, REL_WHEEL_HI_RES, notches * 120}});
}

bool Mouse::hwheel(int notches) {
  return frame({{EV_REL, REL_HWHEEL, notches}, {EV_REL, REL_HWHEEL_HI_RES, notches * 120}});
}

bool Mouse::hiRes(uint16_t notchCode, uint16_t hiResCode, int units, int& sinceNotch) {
  sinceNotch += units;
  int notches = sinceNotch / 120;  // toward zero, as the kernel counts
  sinceNotch -= notches * 120;
  std::vector<InputEvent> events;
  if (notches) events.push_back({EV_REL, notchCode, notches});
  events.push_back({EV_REL, hiResCode, units});
  return frame(events);
}

bool Mouse::wheelHiRes(int units) {
  return hiRes(REL_WHEEL, REL_WHEEL_HI_RES, units, verticalSinceNotch_);
}

bool Mouse::hwheelHiRes(int units) {
  return hiRes(REL_HWHEEL, REL_HWHEEL_HI_RES, units, horizontalSinceNotch_);
}

bool Touchpad::fingers(int count, double dxMm, double dyMm, int steps,
                       std::chrono::milliseconds interval) {
  // Units per mm as the desc's axes say (40); fingers start at the middle.
  constexpr double kUnitsPerMm = 40;
  const double startX[2] = {40 * kUnitsPerMm, 60 * kUnitsPerMm};
  const double startY = 30 * kUnitsPerMm;
  auto place = [&](std::vector<InputEvent>& e, int slot, double x, double y) {
    e.push_back({EV_ABS, ABS_MT_SLOT, slot});
    e.push_back({EV_ABS, ABS_MT_POSITION_X, units(x)});
    e.push_back({EV_ABS, ABS_MT_POSITION_Y, units(y)});
  };
  std::vector<InputEvent> down;
  for (int f = 0; f < count; ++f) {
    down.push_back({EV_ABS, ABS_MT_SLOT, f});
    down.push_back({EV_ABS, ABS_MT_TRACKING_ID, trackingId_++});
    place(down, f, startX[f], startY);
  }
  down.push_back({EV_KEY, BTN_TOUCH, 1});
  down.push_back(
      {EV_KEY, static_cast<uint16_t>(count == 2 ? BTN_TOOL_DOUBLETAP : BTN_TOOL_FINGER), 1});
  down.push_back({EV_ABS, ABS_X, units(startX[0])});
  down.push_back({EV_ABS, ABS_Y, units(startY)});
  if (!frame(down)) return false;
  for (int i = 1; i <= steps; ++i) {
    std::this_thread::sleep_for(interval);  // a finger's pace: libinput reads speed from the stamps
    double x = dxMm * kUnitsPerMm * i / steps, y = dyMm * kUnitsPerMm * i / steps;
    std::vector<InputEvent> step;
    for (int f = 0; f < count; ++f) place(step, f, startX[f] + x, startY + y);
    step.push_back({EV_ABS, ABS_X, units(startX[0] + x)});
    step.push_back({EV_ABS, ABS_Y, units(startY + y)});
    if (!frame(step)) return false;
  }
  std::this_thread::sleep_for(interval);
  std::vector<InputEvent> up;
  for (int f = 0; f < count; ++f) {
    up.push_back({EV_ABS, ABS_MT_SLOT, f});
    up.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
  }
  up.push_back({EV_KEY, BTN_TOUCH, 0});
  up.push_back(
      {EV_KEY, static_cast<uint16_t>(count == 2 ? BTN_TOOL_DOUBLETAP : BTN_TOOL_FINGER), 0});
  return frame(up);
}

bool Touchpad::twoFingerScroll(double dxMm, double dyMm, int steps,
                               std::chrono::milliseconds interval) {
  return fingers(2, dxMm, dyMm, steps, interval);
}

bool Touchpad::oneFingerMove(double dxMm, double dyMm, int steps,
                             std::chrono::milliseconds interval) {
  return fingers(1, dxMm, dyMm, steps, interval);
}

bool Keyboard::key(int code, bool down) {
  return frame({{EV_KEY, static_cast<uint16_t>(code), down ? 1 : 0}});
}

}  // namespace e2e
