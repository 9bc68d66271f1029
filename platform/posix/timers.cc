// asyncAfter() and the queue of delayed blocks behind it. Main thread only.
#include "platform/posix/timers.h"

#include <algorithm>
#include <vector>

#include "platform/desktop.h"

namespace platform {

namespace {

// Kept in a small vector, reserved once, so that scheduling allocates nothing
// in steady state.
struct Timer {
  double due;  // systemUptime() seconds
  Block block;
};
std::vector<Timer> timers;

}  // namespace

void asyncAfter(double delay, Block block) {
  if (timers.capacity() == 0) timers.reserve(8);
  timers.push_back({systemUptime() + delay, block});
}

void posix::runDueTimers() {
  while (!timers.empty()) {
    double now = systemUptime();
    auto due = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->due <= now && (due == timers.end() || it->due < due->due)) due = it;
    }
    if (due == timers.end()) return;
    Block block = due->block;
    timers.erase(due);
    block();
  }
}

std::optional<double> posix::nextDue(std::optional<double> deadline) {
  if (timers.empty() && !deadline) return std::nullopt;
  double due = deadline.value_or(timers.empty() ? 0 : timers.front().due);
  for (const Timer& t : timers) due = std::min(due, t.due);
  return due;
}

std::optional<timespec> posix::nextTimeout(std::optional<double> deadline) {
  std::optional<double> due = nextDue(deadline);
  if (!due) return std::nullopt;
  double left = std::max(0.0, *due - systemUptime());
  timespec ts;
  ts.tv_sec = static_cast<time_t>(left);
  ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
  return ts;
}

bool posix::timersPending() { return !timers.empty(); }

}  // namespace platform
