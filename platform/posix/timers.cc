// asyncAfter() and the queue of delayed blocks behind it. Main thread only.
//
// A block never runs before its deadline, and may run a little after it: any
// wake-up of the run loop from the deadline until a tenth of the delay later
// (at least 1 ms, at most 60 s) runs it, and the run loop's own timer is set
// for the end of that window. So a block that falls due between two events
// rides on the wake-up of the event that follows, where one within the
// window comes, rather than waking the thread by itself just before it: the
// move throttle's flush during steady motion wakes nothing of its own.
#include "platform/posix/timers.h"

#include <algorithm>
#include <vector>

#include "platform/desktop.h"

namespace platform {

namespace {

// Kept in a small vector, reserved once, so that scheduling allocates nothing
// in steady state.
struct Timer {
  double due;     // systemUptime() seconds: not before this
  double latest;  // and by this, as far as the run loop's timer goes
  Block block;
};

// How late a block with this delay may run.
double leeway(double delay) { return std::clamp(delay / 10, 0.001, 60.0); }

std::vector<Timer> timers;

}  // namespace

void asyncAfter(double delay, Block block) {
  if (timers.capacity() == 0) timers.reserve(8);
  double due = systemUptime() + delay;
  timers.push_back({due, due + leeway(delay), block});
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
  double due = deadline.value_or(timers.empty() ? 0 : timers.front().latest);
  for (const Timer& t : timers) due = std::min(due, t.latest);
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
