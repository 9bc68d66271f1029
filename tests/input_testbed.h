// The emulated input devices of the end-to-end rigs: a umockdev testbed in a
// process of its own (tests/input_rig_testbed.cc), the devices described by
// tests/input_rig_devices.h, and the test's end of each device, into which it
// writes kernel input events. A process started with preloadEnvironment()
// lives in the testbed and sees the devices as /dev/input/eventN with their
// udev properties: Xorg in tests/input_rig.h, the tool itself beside a
// headless compositor in tests/kwin_session.h. Used from the test's main
// thread only.
#pragma once

#include <linux/input-event-codes.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/input_rig_devices.h"
#include "tests/process.h"

namespace e2e {

using namespace std::chrono_literals;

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
  // The PTY that umockdev passes off as the node: what a descriptor that
  // the reader opened on the node links to in /proc.
  const std::string& pty() const { return pty_; }

  // Writes the events and a SYN_REPORT in one write, each stamped with the
  // monotonic clock as the kernel stamps them. False, and a test failure,
  // when the reader has left the device unread so long that the write could not be
  // done within two seconds.
  bool frame(std::initializer_list<InputEvent> events);
  bool frame(const std::vector<InputEvent>& events);
  // Monotonic seconds taken just before the last write began.
  double lastWrite() const { return lastWrite_; }
  // The stamp the last frame's events carry (CLOCK_MONOTONIC, to the
  // microsecond), taken just before lastWrite().
  double lastStamp() const { return lastStamp_; }
  // Waits until the reader (Xorg, the tool) has read every byte written into the device; false when
  // it has not within the timeout.
  bool waitUntilRead(std::chrono::milliseconds timeout = 2s);
  // Bytes written into the device that the reader has not read yet.
  int unread() const;

 private:
  DeviceSpec spec_;
  int fd_;
  std::string pty_;
  int ptyFd_ = -1;  // X's side of the PTY, held open only to ask what is unread
  double lastWrite_ = 0;
  double lastStamp_ = 0;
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

// A keyboard: EV_KEY with the letters, ID_INPUT_KEYBOARD. Nothing that
// reads pointers may open it.
class Keyboard : public InputDevice {
 public:
  using InputDevice::InputDevice;
  bool key(int code, bool down);
};

class InputTestbed {
 public:
  // Starts the testbed's process with a temporary directory of its own.
  // Never fails the test itself: ok() says whether it worked, whyNot() why.
  InputTestbed();
  ~InputTestbed();
  InputTestbed(const InputTestbed&) = delete;
  InputTestbed& operator=(const InputTestbed&) = delete;

  bool ok() const { return socket_ >= 0 && whyNot_.empty(); }
  const std::string& whyNot() const { return whyNot_; }
  // The temporary directory, for a rig's own files; removed at the end
  // (TRELK_RIG_KEEP=1 keeps it).
  const std::string& dir() const { return dir_; }

  // What a process needs in its environment to live in the testbed:
  // UMOCKDEV_DIR, and LD_PRELOAD with the mending library before umockdev's.
  std::vector<std::string> preloadEnvironment() const;

  // Adds the device; with announce, as one plugged in (a udev "add" event to
  // every monitor in the testbed). Nothing, with the reason in whyNot(),
  // when the testbed does not take it.
  std::unique_ptr<Mouse> addMouse(const DeviceSpec& desc, bool announce = false);
  std::unique_ptr<Touchpad> addTouchpad(const DeviceSpec& desc, bool announce = false);
  std::unique_ptr<Keyboard> addKeyboard(const DeviceSpec& desc, bool announce = false);
  // Lets every user see the testbed's sysfs and udev database, as every user
  // sees a machine's; the devices' nodes stay as they are (PTYs that only
  // root and the tty group may open).
  void shareWithAllUsers();
  // Tells every udev monitor in the testbed that the device came or went
  // ("add", "remove").
  void announce(const DeviceSpec& desc, const std::string& action);

 private:
  bool add(const DeviceSpec& desc, int& fd, std::string& pty);
  template <typename Device>
  std::unique_ptr<Device> addDevice(const DeviceSpec& desc, bool plugged);

  pid_t process_ = -1;  // the process that holds the umockdev testbed
  int socket_ = -1;     // its requests and answers
  std::string root_;    // the testbed's root, $UMOCKDEV_DIR
  std::string dir_;
  std::string whyNot_;
};

// This process's environment with the given entries set, and without
// umockdev's variables.
std::vector<std::string> plainEnvironment(const std::vector<std::string>& set);

// NAME=VALUE entries (preloadEnvironment()) as changes for Tool::Options::env.
std::map<std::string, std::string> environmentChanges(const std::vector<std::string>& entries);

// What the process's open descriptors link to in /proc: a device node the
// reader opened shows as its PTY (InputDevice::pty()).
std::set<std::string> openDescriptorTargets(pid_t pid);

}  // namespace e2e
