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
// Pieces: the devices and their testbed are tests/input_testbed.h's;
// tests/input_rig_preload.c is loaded into Xorg ahead of umockdev's preload
// library. Each rig has its own display (-displayfd),
// temporary directory and testbed, so rigs run side by side.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/input_testbed.h"
#include "tests/require.h"

namespace e2e {

using namespace std::chrono_literals;

// A test that needs the rig: in CI (CI=true) a rig that could not be had
// fails the test with the reason; elsewhere the test is skipped with it.
#define REQUIRE_INPUT_RIG(rig) REQUIRE_SESSION(rig, "input rig")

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
  bool waitForDevice(const std::string& name, double seconds);

  InputTestbed testbed_;
  std::string whyNot_;
  std::string dir_;  // the testbed's directory: config, log and ioctl descriptions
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
