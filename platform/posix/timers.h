// The delayed blocks of asyncAfter(), for a provider's run loop to run when
// they are due. Main thread only.
#pragma once

#include <ctime>
#include <optional>

namespace platform::posix {

// Runs every delayed block whose deadline has come, earliest first, one at a
// time; a block may schedule another.
void runDueTimers();

// The time until the latest moment of the next delayed block (a tenth of
// its delay after its deadline, at least 1 ms: asyncAfter() in timers.cc)
// or `deadline` (systemUptime() seconds), whichever comes first, never
// negative, or nothing when neither is waiting: the run loop's timeout.
std::optional<timespec> nextTimeout(std::optional<double> deadline = std::nullopt);

// The moment of that timeout (systemUptime() seconds, CLOCK_MONOTONIC's), or
// nothing when nothing is waiting: for a run loop that sleeps on a timer
// descriptor.
std::optional<double> nextDue(std::optional<double> deadline = std::nullopt);

// Whether a delayed block is waiting.
bool timersPending();

}  // namespace platform::posix
