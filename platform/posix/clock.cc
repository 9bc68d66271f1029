// systemUptime() and timeIntervalSince1970() on the POSIX clocks. Any thread.
#include "platform/posix/clock.h"

#include <ctime>

#include "platform/desktop.h"

namespace platform {

double posix::monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double systemUptime() { return posix::monotonicMs() / 1e3; }

double timeIntervalSince1970() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace platform
