// Samples and device events joined by time into the monitor's events.
#include "platform/gnome/pointer_join.h"

namespace gnome {

namespace {

constexpr double kForever = 1e300;

}  // namespace

platform::Event PointerJoin::place(const DeviceEvent& e) const {
  platform::Event event;
  event.timestamp = e.time;
  event.type = e.type;
  if (latest_) event.location = platform::CGPoint{latest_->x, latest_->y};
  if (e.type == platform::kScrollWheel) {
    event.hasPreciseScrollingDeltas = true;
    event.scrollingDeltaY = e.scrollingDeltaY;
  }
  return event;
}

void PointerJoin::release(std::vector<platform::Event>& out, double upTo) {
  while (!held_.empty() && held_.front().event.time <= upTo) {
    const DeviceEvent& e = held_.front().event;
    if (e.type == platform::kLeftMouseDown) leftDown_ = true;
    if (e.type == platform::kLeftMouseUp) leftDown_ = false;
    if (e.type == platform::kRightMouseDown) rightDown_ = true;
    if (e.type == platform::kRightMouseUp) rightDown_ = false;
    out.push_back(place(e));
    held_.pop_front();
  }
}

void PointerJoin::sample(const CursorSample& s, double now) {
  take(now, ready_);  // what waited long enough goes at the position it had
  bool covers = s.time >= lastMotion_;
  // mutter sends a frame whenever the screen changes, the pointer at rest
  // too: only a new position is a move.
  bool moved = !latest_ || latest_->x != s.x || latest_->y != s.y;
  latest_ = s;
  // A sample of a frame at or after the motion brings the waiting events
  // their position. Time order holds: those older than the frame go before
  // its move, the others after it.
  if (covers) release(ready_, s.time);
  if (!moved) {
    if (covers) release(ready_, kForever);
    return;
  }
  platform::Event move;
  move.timestamp = s.time;
  move.type = leftDown_    ? platform::kLeftMouseDragged
              : rightDown_ ? platform::kRightMouseDragged
                           : platform::kMouseMoved;
  move.location = platform::CGPoint{s.x, s.y};
  ready_.push_back(move);
  if (covers) release(ready_, kForever);
}

void PointerJoin::motion(double time) {
  if (time > lastMotion_) lastMotion_ = time;
}

void PointerJoin::device(const DeviceEvent& e, double now) {
  bool stale = latest_ ? lastMotion_ > latest_->time : lastMotion_ > 0;
  held_.push_back({e, now + kLongestWait});
  if (held_.size() == 1 && !stale) release(ready_, kForever);
}

void PointerJoin::take(double now, std::vector<platform::Event>& out) {
  if (!held_.empty() && now >= held_.front().until) release(ready_, kForever);
  for (platform::Event& e : ready_) out.push_back(e);
  ready_.clear();
}

void PointerJoin::end(double moment, std::vector<platform::Event>& out) {
  release(ready_, moment);
  held_.clear();
  for (const platform::Event& e : ready_) {
    if (e.timestamp <= moment) out.push_back(e);
  }
  ready_.clear();
}

std::optional<double> PointerJoin::deadline() const {
  if (held_.empty()) return std::nullopt;
  return held_.front().until;
}

std::optional<platform::CGPoint> PointerJoin::position() const {
  if (!latest_) return std::nullopt;
  return platform::CGPoint{latest_->x, latest_->y};
}

}  // namespace gnome
