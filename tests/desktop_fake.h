// The fake desktop: a scripted clock, scripted pointer, screens, windows and
// standard input, a timer queue the test advances by hand, and recorded
// output. Single-threaded; tests call fake::reset() before each case.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace fake {

// Thrown by platform::endProcess so a test can see the status.
struct ProcessEnded {
  int status;
};

struct Timer {
  double due;  // on the uptime clock
  platform::Block block;
};

struct ReadResult {
  ssize_t result;  // what read() gives
  int error = 0;   // errno when result is -1
};

struct Desktop {
  double uptime = 0;
  double wallClock = 0;

  bool giveGlobal = true;
  bool giveLocal = true;
  std::uint64_t globalMask = 0;
  std::uint64_t localMask = 0;
  platform::GlobalHandler globalHandler = nullptr;
  platform::LocalHandler localHandler = nullptr;
  std::function<void()> runBody;  // what run() does; nothing by default
  int runCalls = 0;
  int applicationCalls = 0;
  // The start-up operations in the order they were called: "thread",
  // "wallClock", "application", "policy N", "global", "local", "pointer",
  // "run". The clock and the record stream, called on every event, are not
  // logged.
  std::vector<std::string> calls;

  std::optional<platform::CGPoint> eventLocation;  // currentEventLocation()
  platform::CGPoint mouse;                         // mouseLocation()
  std::vector<platform::CGRect> screenList;

  std::optional<std::vector<platform::Value>> windowList;
  std::vector<std::uint32_t> windowListOptions;  // options of each call
  std::map<pid_t, platform::RunningApplication> apps;
  std::vector<pid_t> appQueries;
  std::vector<std::int64_t> appQueryWindows;  // the window number of the entry handed with each
  bool jsonFails = false;

  std::vector<ReadResult> reads;  // consumed front to back; then end of file
  std::size_t readsDone = 0;
  std::size_t inputWaits = 0;  // waitForStandardInput() calls

  std::optional<double> inputEnd;  // what inputEnded() was told
  std::vector<double> quietWaits;  // waitForQuietRecordStream() calls

  std::vector<Timer> timers;
  std::vector<void (*)()> threads;  // bodies handed to detachNewThread

  std::string standardOutput;  // writeStandardOutput, in order
  std::vector<std::string> standardOutputWrites;
  std::string standardError;
};

// The one fake desktop.
Desktop& desktop();

// A fresh desktop and an empty record stream.
void reset();

// Moves the uptime clock to `until`, running each due timer in deadline
// order with the clock set to its deadline.
void advanceTo(double until);
void advance(double seconds);

// Everything written to the record stream so far, and the same split into
// lines (without their line feeds).
std::string output();
std::vector<std::string> lines();

// Sends every later record to `stream` instead of the in-memory one, until the
// next reset(); output() and lines() then see nothing new. The caller owns the
// stream. For the benchmarks, which write to a pipe a thread drains.
void useRecordStream(std::FILE* stream);

// Hands the event to the installed global monitor's handler.
void deliver(const platform::Event& event);

}  // namespace fake
