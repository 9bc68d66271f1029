// End-to-end harness for real input: Xorg with the rig's configuration on
// the testbed's devices, and the clients a test may want beside the tool
// (openbox, xterm).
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
#include <sstream>
#include <thread>

#include "tests/xserver.h"

namespace e2e {

namespace {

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
    if (access(n.path, R_OK) != 0)
      return std::string(n.path) + " is missing (package " + n.package + ")";
  }
  return "";
}

}  // namespace

// --- Xorg ------------------------------------------------------------------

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
}

bool InputRig::start() {
  if (!testbed_.ok()) {
    whyNot_ = testbed_.whyNot();
    return false;
  }
  dir_ = testbed_.dir();
  std::filesystem::create_directories(dir_ + "/xorg.conf.d");
  writeTextFile(dir_ + "/xorg.conf", xorgConfig());
  writeTextFile(dir_ + "/xorg.conf.d/50-rig-input.conf", xorgInputConfig());

  DeviceSpec mouse = mouseSpec("trelk rig mouse", 10);
  DeviceSpec touchpad = touchpadSpec("trelk rig touchpad", 11);
  mouse_ = testbed_.addMouse(mouse);
  if (mouse_) touchpad_ = testbed_.addTouchpad(touchpad);
  if (!mouse_ || !touchpad_) {
    whyNot_ = testbed_.whyNot();
    return false;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    whyNot_ = "pipe failed";
    return false;
  }
  pid_ = spawnWith({kXorg, "-displayfd", "3", "-config", dir_ + "/xorg.conf", "-configdir",
                    dir_ + "/xorg.conf.d", "-logfile", dir_ + "/Xorg.log", "-noreset", "-nolisten",
                    "tcp", "-sharevts", "-novtswitch", "-ac", "-logverbose", "10"},
                   plainEnvironment(testbed_.preloadEnvironment()), dir_ + "/Xorg.stderr", fds[1]);
  close(fds[1]);
  LineReader displayfd(fds[0]);
  std::string number = displayfd.readLine(kStartTimeout).value_or("");
  if (number.empty()) {
    whyNot_ = "Xorg did not start; the end of its log:" + lastLines(log(), 25) +
              "\nits standard error:" + lastLines(readTextFile(dir_ + "/Xorg.stderr"), 10);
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
      whyNot_ = "Xorg did not take the device \"" + desc->name +
                "\"; the end of its log:" + lastLines(log(), 25);
      return false;
    }
  }
  return true;
}

std::string InputRig::log() const { return dir_.empty() ? "" : readTextFile(dir_ + "/Xorg.log"); }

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
  free(xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2),
                                        nullptr));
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
  std::unique_ptr<Mouse> added = testbed_.addMouse(desc, true);
  if (!added) {
    ADD_FAILURE() << testbed_.whyNot();
    return nullptr;
  }
  if (!waitForDevice(desc.name, 10)) {
    ADD_FAILURE() << "Xorg did not take the added device \"" << desc.name
                  << "\"; the end of its log:" << lastLines(log(), 20);
    return nullptr;
  }
  added_.push_back(std::move(added));
  return added_.back().get();
}

bool InputRig::unplug(InputDevice& device) {
  if (!ok()) return false;
  testbed_.announce(device.description(), "remove");
  for (double deadline = monotonicNow() + 10; monotonicNow() < deadline;) {
    if (!deviceId(device.name())) return true;
    std::this_thread::sleep_for(20ms);  // waiting for the server to let a device go
  }
  ADD_FAILURE() << "Xorg kept the removed device \"" << device.name()
                << "\"; the end of its log:" << lastLines(log(), 20);
  return false;
}

// --- Clients -------------------------------------------------------------

bool InputRig::startWindowManager() {
  if (!ok()) return false;
  clients_.push_back(spawnWith({"openbox"}, plainEnvironment({"DISPLAY=" + display_})));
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
      auto attrs =
          reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr));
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
  clients_.push_back(
      spawnWith({"xterm", "-name", instance, "-geometry", geometry, "-e", "sleep", "infinity"},
                plainEnvironment({"DISPLAY=" + display_})));
  for (double deadline = monotonicNow() + 20; monotonicNow() < deadline;) {
    if (xcb_window_t w = findByInstance(connection_, root(), instance, 2)) {
      auto geo =
          reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr));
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
  auto r =
      reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root()), nullptr));
  if (!r) return std::nullopt;
  return std::make_pair(int{r->root_x}, int{r->root_y});
}

void InputRig::sync() {
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace e2e
