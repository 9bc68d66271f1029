// The delayed blocks of asyncAfter(), for a provider's run loop to run when
// they are due. Main thread only.
#pragma once

#include <ctime>
#include <optional>

namespace platform::posix {

// Runs every delayed block that is due, earliest first, one at a time; a
// block may schedule another.
void runDueTimers();

// The time until the next delayed block or `deadline` (systemUptime()
// seconds), whichever comes first, never negative, or nothing when neither
// is waiting: the run loop's timeout.
std::optional<timespec> nextTimeout(std::optional<double> deadline = std::nullopt);

// When the next delayed block or `deadline` is due, whichever comes first
// (systemUptime() seconds, CLOCK_MONOTONIC's), or nothing when neither is
// waiting: for a run loop that sleeps on a timer descriptor.
std::optional<double> nextDue(std::optional<double> deadline = std::nullopt);

// Whether a delayed block is waiting.
bool timersPending();

}  // namespace platform::posix
