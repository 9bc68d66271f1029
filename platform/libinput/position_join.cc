// Holding the devices' events for the position of the motion before them.
#include "platform/libinput/position_join.h"

#include <algorithm>
#include <limits>

namespace pointers {

namespace {

constexpr double kEver = std::numeric_limits<double>::infinity();

}  // namespace

void PositionJoin::motion(double time) { lastMotion_ = std::max(lastMotion_, time); }

void PositionJoin::position(platform::CGPoint at, double now, std::optional<double> shownAt) {
  double shows = 0;     // the motions up to this time have their position with it
  double moveTime = 0;  // the time of its move
  if (rules_.positions == Positions::kSampledAtFrames) {
    shows = moveTime = shownAt.value_or(now);
  } else {
    // Every motion read so far happened before this position left the
    // compositor; the move is that of the newest one it answers.
    shows = std::min(lastMotion_, now);
    moveTime = awaitingPosition() ? shows : now;
  }
  bool answers = lastMotion_ <= std::max(answered_, shows);
  // What waited long enough for another position goes at the one it had.
  if (!answers) expire(now);
  answered_ = std::max(answered_, shows);
  // mutter sends a frame whenever the screen changes, the pointer at rest
  // too: only a new position is a move.
  bool moved = !latest_ || latest_->x != at.x || latest_->y != at.y;
  latest_ = at;
  if (answers) release(moveTime);
  if (moved) {
    PointerEvent move;
    move.kind = PointerEvent::Kind::kMotion;
    move.time = moveTime;
    ready_.push_back({move, at});
  }
  if (answers) release(kEver);
}

void PositionJoin::offer(const PointerEvent& event, double now) {
  if (held_.empty() && !(awaitingPosition() && lastMotion_ <= event.time)) {
    ready_.push_back({event, latest_});
    return;
  }
  held_.push_back({event, std::max(now + rules_.wait, lastMotion_ + rules_.answerWithin)});
}

void PositionJoin::read(const std::vector<PointerEvent>& events, double now) {
  for (const PointerEvent& e : events) {
    if (e.kind == PointerEvent::Kind::kMotion) {
      motion(e.time);
    } else {
      offer(e, now);
    }
  }
}

void PositionJoin::expire(double now) {
  if (held_.empty() || now < held_.front().until) return;
  if (rules_.positions == Positions::kOnePerMotion) answered_ = std::max(answered_, lastMotion_);
  release(kEver);
}

void PositionJoin::release(double time) {
  while (!held_.empty() && held_.front().event.time < time) {
    ready_.push_back({held_.front().event, latest_});
    held_.pop_front();
  }
}

void PositionJoin::take(double now, std::vector<Joined>& out) {
  expire(now);
  out.insert(out.end(), ready_.begin(), ready_.end());
  ready_.clear();
}

void PositionJoin::end(double moment, std::vector<Joined>& out) {
  release(kEver);
  for (const Joined& j : ready_) {
    if (j.event.time <= moment) out.push_back(j);
  }
  ready_.clear();
}

std::optional<double> PositionJoin::deadline() const {
  if (held_.empty()) return std::nullopt;
  return held_.front().until;
}

}  // namespace pointers
