// Comparing the progress of two recorded button streams.
#include "platform/button_mark.h"

namespace platform::x11 {

void markButton(ButtonMark& mark, std::uint32_t time) {
  if (mark.any && mark.time == time) {
    ++mark.atTime;
    return;
  }
  mark = {true, time, 1};
}

bool caughtUp(const ButtonMark& read, const ButtonMark& announced) {
  if (!announced.any) return true;
  if (!read.any) return false;
  // The signed difference puts times on either side of a wrap in order.
  auto ahead = static_cast<std::int32_t>(read.time - announced.time);
  if (ahead != 0) return ahead > 0;
  return read.atTime >= announced.atTime;
}

}  // namespace platform::x11
