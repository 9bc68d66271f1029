// Holding presses for the position of the motion before them.
#include "platform/kwin/press_join.h"

#include <algorithm>

namespace kwin {

void PressJoin::motion(double time) { lastMotion_ = std::max(lastMotion_, time); }

double PressJoin::position(double now, std::vector<pointers::PointerEvent>& due) {
  double t = awaitingPosition() ? std::min(lastMotion_, now) : now;
  // Every motion read so far happened before this position left KWin.
  answered_ = std::max(answered_, std::min(lastMotion_, now));
  if (!held_.empty()) {
    due.insert(due.end(), held_.begin(), held_.end());
    held_.clear();
  }
  return t;
}

void PressJoin::offer(const pointers::PointerEvent& event, double now,
                      std::vector<pointers::PointerEvent>& due) {
  if (!held_.empty()) {
    held_.push_back(event);
    return;
  }
  if (awaitingPosition() && lastMotion_ <= event.time) {
    held_.push_back(event);
    heldSince_ = now;
    return;
  }
  due.push_back(event);
}

void PressJoin::expire(double now, std::vector<pointers::PointerEvent>& due) {
  if (held_.empty() || now < heldSince_ + kWait) return;
  answered_ = std::max(answered_, lastMotion_);
  due.insert(due.end(), held_.begin(), held_.end());
  held_.clear();
}

void PressJoin::end(double moment, std::vector<pointers::PointerEvent>& due) {
  for (const pointers::PointerEvent& e : held_) {
    if (e.time <= moment) due.push_back(e);
  }
  held_.clear();
}

std::optional<double> PressJoin::deadline() const {
  if (held_.empty()) return std::nullopt;
  return heldSince_ + kWait;
}

}  // namespace kwin
