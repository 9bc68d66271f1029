// End-to-end harness for real input: a private Xorg (dummy video) whose
// mouse and touchpad are emulated evdev devices (umockdev), read by the
// libinput driver as it reads hardware. A test writes kernel input events
// into the devices, so X sees input that no client sent: no request, no
// reply, nothing that flushes the server's output on the test's behalf.
// Needs root, Xorg with the dummy and libinput drivers, and umockdev
// (scripts/deps.sh installs them). Used from the test's main thread only.
//
//   InputRig rig;
//   REQUIRE_INPUT_RIG(rig);            // fails in CI, skips elsewhere
//   rig.startWindowManager();          // if the test wants one
//   Tool tool(...DISPLAY=rig.display()...);
//   rig.mouse().move(5, 0);            // one kernel frame: REL_X 5, SYN_REPORT
//   double written = rig.mouse().lastWrite();
//
// Pieces: the devices are described by tests/input_rig_devices.h; the
// umockdev testbed lives in a process of its own (tests/input_rig_testbed.cc),
// which hands this process the PTYs behind the devices;
// tests/input_rig_preload.c is loaded into Xorg ahead of umockdev's preload
// library. Each rig has its own display (-displayfd),
// temporary directory and testbed, so rigs run side by side.
#pragma once

#include <linux/input-event-codes.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/input_rig_devices.h"

namespace e2e {

using namespace std::chrono_literals;

// A test that needs the rig: in CI (CI=true) a rig that could not be had
// fails the test with the reason; elsewhere the test is skipped with it.
#define REQUIRE_INPUT_RIG(rig)                                                     \
  do {                                                                             \
    if (!(rig).ok()) {                                                             \
      if (::e2e::InputRig::inCi()) FAIL() << "input rig: " << (rig).whyNot();      \
      GTEST_SKIP() << "input rig: " << (rig).whyNot();                             \
    }                                                                              \
  } while (0)

// One kernel input event: type, code and value of struct input_event.
struct InputEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
};

// One emulated evdev device: the test's end of the PTY that umockdev passes
// off as /dev/input/eventN.
class InputDevice {
 public:
  // Takes `fd`, the test's end of the PTY; `pty` is the path of X's end.
  InputDevice(DeviceSpec desc, int fd, const std::string& pty);
  virtual ~InputDevice();
  InputDevice(const InputDevice&) = delete;
  InputDevice& operator=(const InputDevice&) = delete;

  const DeviceSpec& description() const { return spec_; }
  const std::string& name() const { return spec_.name; }
  std::string node() const { return "/dev/input/event" + std::to_string(spec_.event); }

  // Writes the events and a SYN_REPORT in one write, each stamped with the
  // monotonic clock as the kernel stamps them. False, and a test failure,
  // when X has left the device unread so long that the write could not be
  // done within two seconds.
  bool frame(std::initializer_list<InputEvent> events);
  bool frame(const std::vector<InputEvent>& events);
  // Monotonic seconds taken just before the last write began.
  double lastWrite() const { return lastWrite_; }
  // Waits until X has read every byte written into the device; false when
  // it has not within the timeout.
  bool waitUntilRead(std::chrono::milliseconds timeout = 2s);
  // Bytes written into the device that X has not read yet.
  int unread() const;

 private:
  DeviceSpec spec_;
  int fd_;
  int ptyFd_ = -1;  // X's side of the PTY, held open only to ask what is unread
  double lastWrite_ = 0;
};

// A wheel mouse with high-resolution wheels: REL_X/Y, REL_WHEEL(_HI_RES),
// REL_HWHEEL(_HI_RES), BTN_LEFT/RIGHT/MIDDLE. Pointer acceleration is off,
// so one unit of movement is one pixel. Wheel values keep the kernel's
// signs: positive is up (X button 4) and right (button 7).
class Mouse : public InputDevice {
 public:
  using InputDevice::InputDevice;
  bool move(int dx, int dy);
  bool button(int code, bool down);
  // Press, a hold of 50 ms (libinput holds back a release that follows its
  // press within about 25 ms), release.
  bool click(int code = BTN_LEFT);
  // Whole notches: REL_WHEEL with REL_WHEEL_HI_RES of 120 each, in one frame.
  bool wheel(int notches);
  bool hwheel(int notches);
  // High-resolution units (120 a notch) in one frame, with REL_WHEEL when
  // the units since the last notch complete one, as a real wheel reports.
  // libinput holds back the start of a burst until 60 units have gathered.
  bool wheelHiRes(int units);
  bool hwheelHiRes(int units);

 private:
  bool hiRes(uint16_t notchCode, uint16_t hiResCode, int units, int& sinceNotch);
  int verticalSinceNotch_ = 0;
  int horizontalSinceNotch_ = 0;
};

// A multi-touch clickpad, 100 x 65 mm, two slots, BTN_TOOL_FINGER /
// DOUBLETAP / TRIPLETAP, BTN_TOUCH and BTN_LEFT. libinput scrolls with two
// fingers by default.
class Touchpad : public InputDevice {
 public:
  using InputDevice::InputDevice;
  // Two fingers set down 20 mm apart near the pad's middle, moved together
  // by (dxMm, dyMm) in `steps` frames `interval` apart, then lifted. With
  // libinput's defaults (no natural scrolling), fingers moving down
  // (dyMm > 0) scroll down: X button 5.
  bool twoFingerScroll(double dxMm, double dyMm, int steps = 20,
                       std::chrono::milliseconds interval = 10ms);
  // One finger set down, moved by (dxMm, dyMm) in `steps` frames, lifted.
  bool oneFingerMove(double dxMm, double dyMm, int steps = 20,
                     std::chrono::milliseconds interval = 10ms);

 private:
  bool fingers(int count, double dxMm, double dyMm, int steps, std::chrono::milliseconds interval);
  int trackingId_ = 1;
};

// An X client window found on the rig's display, in root coordinates.
struct ClientWindow {
  xcb_window_t window = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

class InputRig {
 public:
  // Builds the testbed with one mouse and one touchpad, starts Xorg on a free
  // display and waits until X lists both devices. Never fails the test
  // itself: ok() says whether it worked and whyNot() why not.
  InputRig();
  ~InputRig();
  InputRig(const InputRig&) = delete;
  InputRig& operator=(const InputRig&) = delete;

  bool ok() const { return connection_ != nullptr; }
  const std::string& whyNot() const { return whyNot_; }
  // True when the environment says this runs in CI.
  static bool inCi();

  const std::string& display() const { return display_; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const;
  pid_t pid() const { return pid_; }
  // Seconds from the start of the constructor until X listed the devices.
  double startSeconds() const { return startSeconds_; }
  // Xorg's log so far, for failure messages.
  std::string log() const;

  // The devices X had at its start. REQUIRES: ok().
  Mouse& mouse() { return *mouse_; }
  Touchpad& touchpad() { return *touchpad_; }

  // Adds another wheel mouse while X runs, as a plugged-in device arrives
  // (a udev "add" event), and waits until X lists it; nothing, with a test
  // failure, when X does not take it within a few seconds.
  Mouse* addMouse();
  // Takes a device away while X runs (a udev "remove" event) and waits until
  // X no longer lists it; false, with a test failure, when X keeps it. The
  // object stays, but X reads nothing written into it any more.
  bool unplug(InputDevice& device);
  // X's device id of the device named so, or nothing when X lists none.
  std::optional<int> deviceId(const std::string& name);

  // Starts openbox on this display and waits until it manages the screen.
  bool startWindowManager();
  // Starts an xterm with its top-left corner at (x, y) and waits until it
  // shows; nothing when it does not within a few seconds.
  std::optional<ClientWindow> startXterm(int x = 100, int y = 100);

  // Places the pointer (a WarpPointer request: for setting a scene up, not
  // as input under test) and waits until the server has done it.
  void warp(int x, int y);
  // Moves the pointer to (x, y) with the mouse, as a hand would (one frame),
  // and waits until the server has it there; false when it does not get
  // there within two seconds.
  bool moveTo(int x, int y);
  // Where the server has the pointer now.
  std::optional<std::pair<int, int>> pointer();
  // A round trip: the server has handled every request sent before it.
  void sync();

 private:
  bool start();
  bool addDevice(const DeviceSpec& desc, int& fd, std::string& pty);
  bool waitForDevice(const std::string& name, double seconds);

  pid_t testbed_ = -1;      // the process that holds the umockdev testbed
  int testbedSocket_ = -1;  // its requests and answers
  std::string root_;        // the testbed's root, $UMOCKDEV_DIR
  std::string whyNot_;
  std::string dir_;  // config, log and ioctl descriptions
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  pid_t pid_ = -1;
  std::vector<pid_t> clients_;  // openbox, xterms
  double startSeconds_ = 0;
  std::unique_ptr<Mouse> mouse_;
  std::unique_ptr<Touchpad> touchpad_;
  std::vector<std::unique_ptr<Mouse>> added_;
  int nextEvent_ = 12;
};

}  // namespace e2e
