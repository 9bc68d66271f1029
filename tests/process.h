// Child processes of the end-to-end tests: starting one with its standard
// streams placed, its environment, waiting for its end, and what /proc says
// of its CPU time and memory. Used from the test's main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Where a child's standard stream comes from or goes: a descriptor of the
// test's, or one of these.
constexpr int kNullDevice = -1;  // /dev/null
constexpr int kClosed = -2;      // not open at all

struct Spawn {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
  std::vector<std::string> env;   // the whole environment, "KEY=value" each
  int in = kNullDevice, out = kNullDevice, err = kNullDevice;
  int fd3 = -1;               // becomes the child's descriptor 3 (for -displayfd)
  bool endsWithTest = false;  // SIGTERM to the child when the test process dies
};

// Starts the child, as a real parent would start it: SIGPIPE at its default,
// no descriptor of the test's open but the ones placed. Its pid; -1 when
// fork fails (a child that cannot be executed ends with status 127).
pid_t spawn(const Spawn& what);

// A server of a rig, or its helper: runs argv with the environment given,
// standard streams on /dev/null or standard error into `errPath`, and
// descriptor `keep` as 3. It gets SIGTERM when the test process dies, so no
// server is left behind.
pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& errPath = "", int keep = -1);

// Runs argv with the environment given (standard input and error on
// /dev/null) to its end: what it wrote on standard output, or nothing when it
// failed or had not ended within `timeout` (it is then stopped).
std::optional<std::string> capture(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env,
                                   std::chrono::milliseconds timeout = 5s);

// This process's environment with `changes` applied: each key set to its
// value, or removed where the value is empty.
std::vector<std::string> environment(const std::map<std::string, std::string>& changes);

// Asks the process to end with SIGTERM and reaps it, killing it when it has
// not ended within a few seconds. Nothing for a pid of 0 or less.
void stopProcess(pid_t pid);

// Kills the process with SIGKILL and reaps it. Nothing for a pid of 0 or
// less.
void killProcess(pid_t pid);

// Kills with SIGKILL every process of the machine but this one whose
// environment holds `entry` ("KEY=value") whole: what a rig's private bus
// or session started of its own (a service the bus activated, a daemon the
// shell spawned) and that would outlive the rig.
void endProcessesWithEnvironmentEntry(const std::string& entry);

// How a child ended.
struct Exit {
  int status = 0;         // the exit status, or 128 + the signal that killed it
  double cpuSeconds = 0;  // user plus system CPU time
  long peakMemoryKb = 0;  // peak resident memory
};

// Reaps the child (ours by birth, or an orphan handed to us as the
// subreaper) once it ends; nothing when it has not ended within the timeout.
std::optional<Exit> waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// The peak resident memory of a live process, in kB (its VmHWM); -1 when
// /proc has none.
long peakMemoryKb(pid_t pid);

// How many read system calls a live process has made (its syscr in
// /proc/<pid>/io), on every descriptor; -1 when /proc has none.
long readCalls(pid_t pid);

// User plus system CPU seconds a live process has used.
double cpuSecondsOf(pid_t pid);

// The thread of a live process that is blocked reading its standard input
// (descriptor 0), once one is, or -1 when none is by the deadline.
pid_t standardInputReader(pid_t pid, double deadline);
// Waits until that thread has come back from its read: it is blocked in
// some other call, or gone (/proc/<pid>/task/<tid>/syscall). False when it
// has not by the deadline.
bool waitUntilReadReturned(pid_t pid, pid_t tid, double deadline);

// Allocator-based sanitizers keep freed memory in quarantine on purpose, so
// in a sanitized build a peak says nothing about a leak.
#if defined(TRELK_SANITIZED)
inline constexpr bool kMemoryIsMeaningful = false;
#else
inline constexpr bool kMemoryIsMeaningful = true;
#endif

// Prints the two peaks of the tool doing `what`, and fails when the second
// is more than a megabyte past the first where peaks mean something.
void expectFlatMemory(long beforeKb, long afterKb, const char* what);

// The file's text, empty when it cannot be read.
std::string readTextFile(const std::string& path);
bool writeTextFile(const std::string& path, const std::string& text);
// The last `lines` lines of a text, for failure messages.
std::string lastLines(const std::string& text, int lines);

}  // namespace e2e
