// The time bases. Written once by fixTimeBases() before any other thread
// exists; read on the main thread afterwards.
#include "startup/timebase.h"

#include "platform/desktop.h"

namespace startup {

namespace {
double startedValue = 0;
double epochValue = 0;
}  // namespace

void fixTimeBases() {
  startedValue = platform::systemUptime();
  epochValue = platform::timeIntervalSince1970();
}

double started() { return startedValue; }
double epoch() { return epochValue; }

}  // namespace startup
