// Joins the pointer devices' buttons and wheel to the compositor's positions
// of the pointer, for the Wayland providers. The two come by separate roads:
// libinput reports a motion, and the compositor's position for it comes a
// little later (KWin's script sends one per motion; mutter's screen cast
// samples the pointer at its frames). A button or scroll event read after
// such a motion, before its position, would carry the old position, so it
// is held until the position comes, for a bounded time. Held events keep
// their order, and everything after a held one waits with it. Pure logic on
// the times given (CLOCK_MONOTONIC seconds); main thread only.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "platform/desktop.h"
#include "platform/libinput/pointer_devices.h"

namespace pointers {

// How the compositor's positions answer the devices' motions.
enum class Positions {
  // One position per motion, in order, with no time of its own (KWin's
  // script): a position answers every motion read before it came, and its
  // move takes the time of the newest motion it answers. A wait that ends
  // with none counts as answered: the motion moved nothing (at the edge of
  // the desktop), and the compositor sends nothing for it.
  kOnePerMotion,
  // Samples of the pointer at the compositor's frames, each with the time of
  // its frame (mutter's screen cast): a sample answers the motions up to its
  // time, and its move takes that time. A wait that ends with none answers
  // nothing: the frame that shows the motion is late, and the next event
  // after the motion waits for it again.
  kSampledAtFrames,
};

struct JoinRules {
  // The longest a button or scroll event waits for its position, in seconds
  // from its arrival.
  double wait = 0;
  Positions positions = Positions::kOnePerMotion;
  // How long after a motion its position may still come, in seconds from
  // the motion's time: an event read sooner waits until then, `wait` at the
  // least (0: `wait` alone). The compositor is a process of its own, which a
  // loaded machine runs late.
  double answerWithin = 0;
};

// What the join hands on, oldest first: the devices' buttons and scrolling,
// and the moves of the compositor's positions (kind kMotion, the move's
// time), each at the pointer's position for it (nothing before the first).
struct Joined {
  PointerEvent event;
  std::optional<platform::CGPoint> at;
};

class PositionJoin {
 public:
  explicit PositionJoin(JoinRules rules) : rules_(rules) {}

  // The devices reported a motion stamped `time`.
  void motion(double time);
  // The compositor's position came at `now`: a move to `at`, or none when
  // the pointer is there already. Under
  // kSampledAtFrames, `shownAt` is the time of the frame that showed it;
  // under kOnePerMotion positions have none. The events held for it are
  // due: those stamped before the move go before it, the rest after it.
  void position(platform::CGPoint at, double now, std::optional<double> shownAt = std::nullopt);
  // A button or scroll event read at `now`: due at once, or held for the
  // position of a motion at or before it.
  void offer(const PointerEvent& event, double now);
  // What the devices sent, read at `now`, oldest first: each motion noted
  // and each other event offered.
  void read(const std::vector<PointerEvent>& events, double now);
  // Hands on what is due at `now`, oldest first: held events whose wait is
  // over go at the position known then.
  void take(double now, std::vector<Joined>& out);
  // The input ended at `moment`: every event stamped at or before it goes
  // to `out`, oldest first, the held ones at the newest position; the rest
  // are dropped.
  void end(double moment, std::vector<Joined>& out);
  // When the held events are due at the latest (the run loop's timeout), or
  // nothing when none is held.
  std::optional<double> deadline() const;
  // The newest position, or nothing before the first.
  std::optional<platform::CGPoint> latest() const { return latest_; }

 private:
  struct Held {
    PointerEvent event;
    double until = 0;  // its arrival + the wait
  };
  bool awaitingPosition() const { return lastMotion_ > answered_; }
  // Held events whose wait is over at `now` are due.
  void expire(double now);
  // The held events stamped before `time` are due, at the newest position.
  void release(double time);

  JoinRules rules_;
  double lastMotion_ = -1;  // the newest motion's time
  double answered_ = -1;    // motions up to this time have had their position
  std::optional<platform::CGPoint> latest_;
  std::deque<Held> held_;
  std::vector<Joined> ready_;  // due, not yet taken
};

}  // namespace pointers
