// End-to-end harness for real input: the umockdev testbed, its devices'
// descriptions, Xorg with the rig's configuration, and the clients a test may
// want beside the tool (openbox, xterm).
#include "tests/input_rig.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/xserver.h"

namespace e2e {

namespace {

constexpr double kWriteTimeoutSeconds = 2;
constexpr std::chrono::milliseconds kStartTimeout = 30s;
// The server itself, run as root: not /usr/bin/Xorg, a shell script that
// may hand over to a set-uid wrapper, and would carry the preloads too.
constexpr const char* kXorg = "/usr/lib/xorg/Xorg";

template <typename T>
void freeReply(T* p) {
  std::free(p);
}
template <typename T>
using Reply = std::unique_ptr<T, decltype(&freeReply<T>)>;
template <typename T>
Reply<T> reply(T* p) {
  return Reply<T>(p, &freeReply<T>);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// The last `lines` lines of a text, for failure messages.
std::string tail(const std::string& text, int lines) {
  std::size_t at = text.size();
  while (lines-- > 0 && at > 0) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at);
}

// Runs argv with the environment given; standard streams go to /dev/null,
// or standard error to `errPath`, and descriptor `keep` stays open as 3. A
// test that dies takes its rig with it: no Xorg is left holding a display.
pid_t spawnForRig(std::vector<std::string> argv, std::vector<std::string> env,
                  const std::string& errPath = "", int keep = -1) {
  Spawn child{std::move(argv), std::move(env)};
  child.fd3 = keep;
  child.endsWithTest = true;
  int err = errPath.empty()
                ? -1
                : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err >= 0) child.err = err;
  pid_t pid = spawn(child);
  if (err >= 0) close(err);
  return pid;
}

// This process's environment with the given entries set, and without
// umockdev's variables: only Xorg is meant to live in the testbed.
std::vector<std::string> rigEnvironment(std::map<std::string, std::string> set = {}) {
  set.try_emplace("UMOCKDEV_DIR", "");
  set.try_emplace("LD_PRELOAD", "");
  return environment(set);
}

// Dummy video at 1280x800; input devices found through (emulated) udev, as
// on a desktop.
std::string xorgConfig() {
  return R"(Section "ServerFlags"
  Option "AutoAddDevices" "true"
  Option "AutoEnableDevices" "true"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection
Section "Device"
  Identifier "video"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1280x800" 83.50 1280 1352 1480 1680 800 803 809 831
EndSection
Section "Screen"
  Identifier "screen"
  Device "video"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x800"
    Virtual 1280 800
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "rig"
  Screen "screen"
EndSection
)";
}

// The config directory's one file (in place of the system's, so that a
// machine's own settings stay out): every input device through libinput,
// without acceleration.
std::string xorgInputConfig() {
  return R"(Section "InputClass"
  Identifier "rig devices"
  MatchDevicePath "/dev/input/event*"
  Driver "libinput"
  Option "AccelProfile" "flat"
  Option "AccelSpeed" "0"
EndSection
)";
}

// Tells every udev monitor in the testbed that the device's event node came
// or went, the way udevd tells its monitors, with all of the device's
// properties. (umockdev's own sender looks the device up through this
// process's libudev, which sees the real /sys, and sends only a few
// properties.) The monitors are the Unix sockets umockdev puts at
// $root/eventN in place of netlink.
void announce(const std::string& root, const DeviceSpec& desc, const std::string& action) {
  static uint64_t seqnum = 1000;
  std::string message = udevMessage(desc, action, ++seqnum);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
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

// Why this machine cannot run the rig, or empty when it has what it needs.
std::string missingPieces() {
  if (geteuid() != 0) return "needs root (Xorg on the dummy driver with emulated input devices)";
  struct Need {
    const char* path;
    const char* package;
  };
  static const Need kNeeds[] = {
      {kXorg, "xserver-xorg-core"},
      {"/usr/lib/xorg/modules/drivers/dummy_drv.so", "xserver-xorg-video-dummy"},
      {"/usr/lib/xorg/modules/input/libinput_drv.so", "xserver-xorg-input-libinput"},
  };
  for (const Need& n : kNeeds) {
    if (access(n.path, R_OK) != 0) return std::string(n.path) + " is missing (package " + n.package + ")";
  }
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

// --- The testbed ---------------------------------------------------------

bool InputRig::inCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

InputRig::InputRig() {
  double begin = monotonicNow();
  whyNot_ = missingPieces();
  if (!whyNot_.empty()) return;
  if (!start()) {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  startSeconds_ = monotonicNow() - begin;
}

InputRig::~InputRig() {
  if (connection_) xcb_disconnect(connection_);
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) stopProcess(*it);
  stopProcess(pid_);
  // The testbed's process ends, removing the testbed, when its socket closes.
  if (testbedSocket_ >= 0) close(testbedSocket_);
  if (testbed_ > 0) {
    for (double deadline = monotonicNow() + 3; monotonicNow() < deadline;) {
      if (waitpid(testbed_, nullptr, WNOHANG) == testbed_) {
        testbed_ = -1;
        break;
      }
      std::this_thread::sleep_for(5ms);  // waiting for another process to exit
    }
    stopProcess(testbed_);
  }
  // TRELK_RIG_KEEP=1 keeps the configuration and Xorg's log for a look.
  if (!dir_.empty() && !std::getenv("TRELK_RIG_KEEP")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool InputRig::addDevice(const DeviceSpec& desc, int& fd, std::string& pty) {
  std::string n = std::to_string(desc.event);
  std::string node = "/dev/input/event" + n;
  std::string sysfs = dir_ + "/event" + n + ".umockdev";
  std::string ioctls = dir_ + "/event" + n + ".ioctl";
  std::string data = root_ + "/run/udev/data";
  std::error_code ignored;
  std::filesystem::create_directories(data, ignored);
  if (!writeFile(sysfs, sysfsDescription(desc)) || !writeFile(ioctls, ioctlDescription(desc)) ||
      !writeFile(data + "/c" + std::to_string(kInputMajor) + ":" + std::to_string(eventMinor(desc)),
                 udevDatabase(desc))) {
    whyNot_ = "cannot write the description of " + desc.name;
    return false;
  }
  std::string request = "add " + node + " " + sysfs + " " + ioctls;
  send(testbedSocket_, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = receive(testbedSocket_, &fd);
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

bool InputRig::start() {
  char dirTemplate[] = "/tmp/trelk-rig.XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    whyNot_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  dir_ = dirTemplate;
  std::filesystem::create_directories(dir_ + "/xorg.conf.d");
  writeFile(dir_ + "/xorg.conf", xorgConfig());
  writeFile(dir_ + "/xorg.conf.d/50-rig-input.conf", xorgInputConfig());

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    whyNot_ = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  // It also removes the rig's directory when it ends, should this process
  // die before its destructor runs.
  testbed_ = spawnForRig({INPUT_RIG_TESTBED, dir_}, rigEnvironment(), dir_ + "/testbed.stderr",
                         pair[1]);
  close(pair[1]);
  testbedSocket_ = pair[0];
  std::string hello = receive(testbedSocket_, nullptr);
  if (hello.rfind("root ", 0) != 0) {
    whyNot_ = "the testbed process did not start: " + readFile(dir_ + "/testbed.stderr");
    return false;
  }
  root_ = hello.substr(5);

  int mouseFd = -1, touchpadFd = -1;
  std::string mousePty, touchpadPty;
  DeviceSpec mouse = mouseSpec("trelk rig mouse", 10);
  DeviceSpec touchpad = touchpadSpec("trelk rig touchpad", 11);
  if (!addDevice(mouse, mouseFd, mousePty) || !addDevice(touchpad, touchpadFd, touchpadPty)) {
    return false;
  }
  mouse_ = std::make_unique<Mouse>(mouse, mouseFd, mousePty);
  touchpad_ = std::make_unique<Touchpad>(touchpad, touchpadFd, touchpadPty);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    whyNot_ = "pipe failed";
    return false;
  }
  // The mending library must come first: umockdev's own calls the C
  // library directly, past anything loaded after it.
  std::vector<std::string> env = rigEnvironment(
      {{"UMOCKDEV_DIR", root_},
       {"LD_PRELOAD", std::string(INPUT_RIG_PRELOAD) + ":" + UMOCKDEV_PRELOAD}});
  pid_ = spawnForRig({kXorg, "-displayfd", "3", "-config", dir_ + "/xorg.conf", "-configdir",
                dir_ + "/xorg.conf.d", "-logfile", dir_ + "/Xorg.log", "-noreset", "-nolisten",
                "tcp", "-sharevts", "-novtswitch", "-ac", "-logverbose", "10"},
                     env, dir_ + "/Xorg.stderr", fds[1]);
  close(fds[1]);
  LineReader displayfd(fds[0]);
  std::string number = displayfd.readLine(kStartTimeout).value_or("");
  if (number.empty()) {
    whyNot_ = "Xorg did not start; the end of its log:" + tail(log(), 25) +
              "\nits standard error:" + tail(readFile(dir_ + "/Xorg.stderr"), 10);
    return false;
  }
  display_ = ":" + number;
  connection_ = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    whyNot_ = "cannot connect to Xorg on " + display_;
    return false;
  }
  for (const DeviceSpec* desc : {&mouse, &touchpad}) {
    if (!waitForDevice(desc->name, 10)) {
      whyNot_ = "Xorg did not take the device \"" + desc->name + "\"; the end of its log:" +
                tail(log(), 25);
      return false;
    }
  }
  return true;
}

std::string InputRig::log() const { return dir_.empty() ? "" : readFile(dir_ + "/Xorg.log"); }

xcb_window_t InputRig::root() const {
  return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

std::optional<int> InputRig::deviceId(const std::string& name) {
  auto r = reply(xcb_input_xi_query_device_reply(
      connection_, xcb_input_xi_query_device(connection_, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!r) return std::nullopt;
  for (auto it = xcb_input_xi_query_device_infos_iterator(r.get()); it.rem;
       xcb_input_xi_device_info_next(&it)) {
    std::string have(xcb_input_xi_device_info_name(it.data),
                     static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (have == name && it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) {
      return it.data->deviceid;
    }
  }
  return std::nullopt;
}

bool InputRig::waitForDevice(const std::string& name, double seconds) {
  // XInput 2 must be announced before XIQueryDevice answers.
  free(xcb_input_xi_query_version_reply(connection_,
                                        xcb_input_xi_query_version(connection_, 2, 2), nullptr));
  for (double deadline = monotonicNow() + seconds; monotonicNow() < deadline;) {
    if (deviceId(name)) return true;
    std::this_thread::sleep_for(20ms);  // waiting for the server to take a device
  }
  return false;
}

Mouse* InputRig::addMouse() {
  if (!ok()) return nullptr;
  int event = nextEvent_++;
  DeviceSpec desc = mouseSpec("trelk rig mouse " + std::to_string(event), event);
  int fd = -1;
  std::string pty;
  if (!addDevice(desc, fd, pty)) {
    ADD_FAILURE() << whyNot_;
    return nullptr;
  }
  announce(root_, desc, "add");
  if (!waitForDevice(desc.name, 10)) {
    ADD_FAILURE() << "Xorg did not take the added device \"" << desc.name
                  << "\"; the end of its log:" << tail(log(), 20);
    return nullptr;
  }
  added_.push_back(std::make_unique<Mouse>(desc, fd, pty));
  return added_.back().get();
}

bool InputRig::unplug(InputDevice& device) {
  if (!ok()) return false;
  announce(root_, device.description(), "remove");
  for (double deadline = monotonicNow() + 10; monotonicNow() < deadline;) {
    if (!deviceId(device.name())) return true;
    std::this_thread::sleep_for(20ms);  // waiting for the server to let a device go
  }
  ADD_FAILURE() << "Xorg kept the removed device \"" << device.name()
                << "\"; the end of its log:" << tail(log(), 20);
  return false;
}

// --- Clients -------------------------------------------------------------

bool InputRig::startWindowManager() {
  if (!ok()) return false;
  clients_.push_back(spawnForRig({"openbox"}, rigEnvironment({{"DISPLAY", display_}})));
  auto atom = reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr));
  if (!atom) return false;
  for (double deadline = monotonicNow() + 20; monotonicNow() < deadline;) {
    auto r = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root(), atom->atom, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (r && xcb_get_property_value_length(r.get()) == 4) return true;
    std::this_thread::sleep_for(20ms);  // waiting for another process to start
  }
  return false;
}

namespace {

// The first viewable window at or under `parent` (two levels: a window
// manager's frame, then the client) whose WM_CLASS instance is `instance`.
xcb_window_t findByInstance(xcb_connection_t* c, xcb_window_t parent, const std::string& instance,
                            int depth) {
  auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
  if (!tree) return XCB_NONE;
  xcb_window_t* kids = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    auto cls = reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    if (cls && cls->format == 8) {
      std::string value(static_cast<const char*>(xcb_get_property_value(cls.get())),
                        static_cast<std::size_t>(xcb_get_property_value_length(cls.get())));
      auto attrs = reply(xcb_get_window_attributes_reply(
          c, xcb_get_window_attributes(c, kids[i]), nullptr));
      if (value.c_str() == instance && attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
        return kids[i];
      }
    }
    if (depth > 0) {
      if (xcb_window_t w = findByInstance(c, kids[i], instance, depth - 1)) return w;
    }
  }
  return XCB_NONE;
}

}  // namespace

std::optional<ClientWindow> InputRig::startXterm(int x, int y) {
  if (!ok()) return std::nullopt;
  std::string instance = "trelkrig" + std::to_string(clients_.size());
  char geometry[64];
  std::snprintf(geometry, sizeof geometry, "80x24+%d+%d", x, y);
  clients_.push_back(spawnForRig({"xterm", "-name", instance, "-geometry", geometry, "-e",
                                  "sleep", "infinity"},
                                 rigEnvironment({{"DISPLAY", display_}})));
  for (double deadline = monotonicNow() + 20; monotonicNow() < deadline;) {
    if (xcb_window_t w = findByInstance(connection_, root(), instance, 2)) {
      auto geo = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr));
      auto at = reply(xcb_translate_coordinates_reply(
          connection_, xcb_translate_coordinates(connection_, w, root(), 0, 0), nullptr));
      if (geo && at) return ClientWindow{w, at->dst_x, at->dst_y, geo->width, geo->height};
    }
    std::this_thread::sleep_for(20ms);  // waiting for another process to map its window
  }
  return std::nullopt;
}

void InputRig::warp(int x, int y) {
  xcb_warp_pointer(connection_, XCB_NONE, root(), 0, 0, 0, 0, static_cast<int16_t>(x),
                   static_cast<int16_t>(y));
  sync();
}

bool InputRig::moveTo(int x, int y) {
  auto at = pointer();
  if (!at || !mouse_->move(x - at->first, y - at->second)) return false;
  for (double deadline = monotonicNow() + 2; monotonicNow() < deadline;) {
    if (pointer() == std::make_pair(x, y)) return true;
    std::this_thread::sleep_for(2ms);  // waiting for the server to move the pointer
  }
  return false;
}

std::optional<std::pair<int, int>> InputRig::pointer() {
  auto r = reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root()),
                                         nullptr));
  if (!r) return std::nullopt;
  return std::make_pair(int{r->root_x}, int{r->root_y});
}

void InputRig::sync() {
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// --- Writing into the devices -------------------------------------------

InputDevice::InputDevice(DeviceSpec desc, int fd, const std::string& pty)
    : spec_(std::move(desc)), fd_(fd) {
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
      ADD_FAILURE() << "X has not read " << name() << " for " << kWriteTimeoutSeconds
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
  down.push_back({EV_KEY, static_cast<uint16_t>(count == 2 ? BTN_TOOL_DOUBLETAP : BTN_TOOL_FINGER), 1});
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
  up.push_back({EV_KEY, static_cast<uint16_t>(count == 2 ? BTN_TOOL_DOUBLETAP : BTN_TOOL_FINGER), 0});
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

}  // namespace e2e
