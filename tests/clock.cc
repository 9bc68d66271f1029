// The clocks the end-to-end tests time things by.
#include "tests/clock.h"

#include <ctime>

namespace e2e {

namespace {

double seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

double monotonicNow() { return seconds(CLOCK_MONOTONIC); }

double wallNow() { return seconds(CLOCK_REALTIME); }

double deadlineIn(std::chrono::milliseconds timeout) {
  return monotonicNow() + static_cast<double>(timeout.count()) / 1000;
}

int remainingMs(double deadline) {
  double left = deadline - monotonicNow();
  return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

}  // namespace e2e
