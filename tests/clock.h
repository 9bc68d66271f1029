// The clocks the end-to-end tests time things by, and deadlines on them.
// Any thread.
#pragma once

#include <chrono>

namespace e2e {

using namespace std::chrono_literals;

// Monotonic-clock seconds, the tool's own clock.
double monotonicNow();
// Wall-clock seconds since 1970, the clock of the start record's "epoch".
double wallNow();

// Monotonic seconds `timeout` from now.
double deadlineIn(std::chrono::milliseconds timeout);
// Milliseconds from now until `deadline` (monotonic seconds), rounded up;
// 0 once it has passed.
int remainingMs(double deadline);

}  // namespace e2e
