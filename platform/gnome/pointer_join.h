// The GNOME provider's stream of events: positions from the screen-cast
// samples joined by time with the buttons and wheel from the pointer
// devices. A press takes the pointer's position at its time; when the
// devices have moved the pointer since the last sample, that position is
// still to come (mutter samples the pointer at its frames, about half the
// refresh rate), so the press waits for the first sample of a frame at or
// after the motion, at most kLongestWait. Pure logic on the times it is
// given; main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/desktop.h"
#include "platform/gnome/cursor_meta.h"

namespace gnome {

// The longest a button or wheel event waits for its position, in seconds of
// arrival time: two frames at 30 Hz and mutter's delivery beside them.
inline constexpr double kLongestWait = 0.1;

// A button or wheel event from the devices, in the tool's terms.
struct DeviceEvent {
  double time = 0;             // monotonic seconds, the kernel's stamp
  std::uint64_t type = 0;      // kLeftMouseDown ... kOtherMouseUp, kScrollWheel
  double scrollingDeltaY = 0;  // kScrollWheel: the precise amount
};

class PointerJoin {
 public:
  // A position from the screen cast, arrived at `now`.
  void sample(const CursorSample& s, double now);
  // The devices moved the pointer at `time`: the next press waits for it.
  void motion(double time);
  // A button or wheel event, arrived at `now`.
  void device(const DeviceEvent& e, double now);
  // Moves every event that may go at `now` to `out`, oldest first.
  void take(double now, std::vector<platform::Event>& out);
  // The input ended at `moment`: every event stamped at or before it goes
  // to `out`, oldest first, the waiting ones at the newest position; the
  // rest are dropped.
  void end(double moment, std::vector<platform::Event>& out);
  // When a waiting event must go whatever comes: the run loop's timeout.
  std::optional<double> deadline() const;
  // The newest position, or nothing before the first sample.
  std::optional<platform::CGPoint> position() const;

 private:
  struct Held {
    DeviceEvent event;
    double until = 0;  // arrival time + kLongestWait
  };
  platform::Event place(const DeviceEvent& e) const;
  // Hands on the waiting events up to that time, at the newest position.
  void release(std::vector<platform::Event>& out, double upTo);

  std::optional<CursorSample> latest_;
  double lastMotion_ = 0;
  bool leftDown_ = false, rightDown_ = false;
  std::deque<Held> held_;
  std::vector<platform::Event> ready_;
};

}  // namespace gnome
