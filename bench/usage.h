// What /proc says a process has used: CPU time, ticks, context switches and
// peak memory, for the bench probes. Any thread.
#pragma once

#include <sys/types.h>

namespace bench {

struct Usage {
  double cpuNs = 0;    // on-CPU time of every thread
  long ticks = 0;      // utime + stime of the process, in clock ticks
  long switches = 0;   // voluntary + involuntary, every thread
  double mainNs = 0;   // on-CPU time of the main thread (the process's own id)
  long mainRuns = 0;   // times the main thread was put on a CPU (schedstat's third field)
  long otherRuns = 0;  // the same, every other thread
};

// From /proc/PID/task/*/schedstat, /proc/PID/stat and /proc/PID/task/*/status.
Usage usage(pid_t pid);

// VmHWM in kB.
long peakKb(pid_t pid);

}  // namespace bench
