// Joins the devices' buttons and wheel to the compositor's positions. The
// two come by separate roads: a motion that libinput reports reaches the
// tool's script as a position a little later, through KWin. A press read
// after such a motion, before its position, would carry the old position,
// so it is held until the position comes, for at most kWait. Held events
// keep their order, and everything after a held one waits with it. Pure
// logic on the times given (CLOCK_MONOTONIC seconds); main thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/libinput/pointer_devices.h"

namespace kwin {

class PressJoin {
 public:
  // How long a press waits for the position of a motion before it.
  static constexpr double kWait = 0.010;

  // The devices reported a motion stamped `time`.
  void motion(double time);
  // A position came at `now`. Gives the time of the move it makes: that of
  // the motion it answers, when one was waiting for it, else `now`. The
  // events held for it are due: appended to `due`, oldest first.
  double position(double now, std::vector<pointers::PointerEvent>& due);
  // A button or scroll event read at `now`: appended to `due` at once, or
  // held for the position of a motion at or before it.
  void offer(const pointers::PointerEvent& event, double now,
             std::vector<pointers::PointerEvent>& due);
  // At `now`, the held events whose wait is over go to `due`; the motion
  // they waited for then counts as answered (a motion at the edge of the
  // desktop moves nothing, and KWin sends nothing for it).
  void expire(double now, std::vector<pointers::PointerEvent>& due);
  // Every held event stamped at or before `moment` goes to `due`, the rest
  // are dropped: the input ended then.
  void end(double moment, std::vector<pointers::PointerEvent>& due);
  // When the held events are due at the latest, or nothing when none is.
  std::optional<double> deadline() const;

 private:
  bool awaitingPosition() const { return lastMotion_ > answered_; }

  double lastMotion_ = -1;  // the newest motion's time
  double answered_ = -1;    // motions up to this time have had their position
  double heldSince_ = 0;
  std::vector<pointers::PointerEvent> held_;
};

}  // namespace kwin
