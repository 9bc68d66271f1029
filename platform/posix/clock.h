// The clocks every provider shares: the monotonic clock, in the milliseconds
// the providers compute with. Pure reads of the system clocks; any thread.
#pragma once

namespace platform::posix {

// CLOCK_MONOTONIC in milliseconds: the clock of systemUptime().
double monotonicMs();

}  // namespace platform::posix
