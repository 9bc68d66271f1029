// The tool under test run as a child process, with pipes on its standard
// streams, as a parent program runs it; its output read in whole lines with
// a deadline. Used from the test's main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/line_reader.h"
#include "tests/process.h"

namespace e2e {

// Path to the binary under test.
const char* toolPath();

class Tool {
 public:
  struct Options {
    std::vector<std::string> args;
    // What runs in place of the tool's binary: a helper, or a wrapper with
    // its own arguments that then runs the tool; args follow it.
    std::vector<std::string> command;
    std::map<std::string, std::string>
        env;                  // added to (or, empty value, removed from) the environment
    bool closeStdin = false;  // start with descriptor 0 closed
    bool closeStdout = false;
    bool closeStderr = false;
    bool nullStdin = false;          // start with /dev/null as standard input
    bool nonBlockingStdout = false;  // the standard-output pipe in O_NONBLOCK mode
    bool nonBlockingStdin = false;   // the standard-input pipe in O_NONBLOCK mode
  };
  explicit Tool(const Options& options);
  // Kills the tool when it has not been reaped.
  ~Tool();
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  pid_t pid() const { return pid_; }

  // The next whole line of standard output (without its line feed), or
  // nothing when none arrives in time or the stream ended. Each line is
  // also kept for the schema check (TRELK_OUTPUT_DIR).
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 5s) {
    return out_.readLine(timeout);
  }
  // Every line that arrives until the stream ends or the timeout passes.
  std::vector<std::string> readUntilEnd(std::chrono::milliseconds timeout = 5s) {
    return out_.readUntilEnd(timeout);
  }
  // Bytes of standard output after the last whole line handed out.
  const std::string& pending() const { return out_.pending(); }
  // Reads whatever arrives within the timeout into the buffer.
  void pump(std::chrono::milliseconds timeout) { out_.pump(timeout); }

  void writeStdin(const std::string& bytes);
  void closeStdin();
  // Closes this end of the standard-output pipe: the reader has gone.
  void closeStdoutReader() { out_.close(); }
  // What arrives on standard error until it ends or the timeout passes.
  std::string readStderr(std::chrono::milliseconds timeout = 2s);

  // The exit status, or nothing if it has not ended in time (it is then
  // killed when the Tool goes). A death by signal gives 128 + the signal
  // number.
  std::optional<int> wait(std::chrono::milliseconds timeout = 5s);
  // User plus system CPU seconds the child used, once wait() has reaped it.
  double cpuSeconds() const { return exit_ ? exit_->cpuSeconds : 0; }
  // Its peak resident memory in kB, once wait() has reaped it.
  long peakMemoryKb() const { return exit_ ? exit_->peakMemoryKb : 0; }

  int stdoutFd() const { return out_.fd(); }

 private:
  pid_t pid_ = -1;
  int in_ = -1, err_ = -1;
  LineReader out_;
  std::optional<Exit> exit_;  // once reaped
};

// One run of `trelk-mouse --windows`: the lines it wrote, the bytes after the
// last line feed, its exit status (nothing when it did not end in time, and
// was killed) and its peak memory.
struct WindowsRun {
  std::vector<std::string> lines;
  std::string pending;
  std::optional<int> status;
  long peakMemoryKb = 0;
};

// Runs --windows with `env` added to the environment, reads its output until
// it ends and reaps it, allowing `timeout` for each.
WindowsRun runWindows(std::map<std::string, std::string> env,
                      std::chrono::milliseconds timeout = 10s);

}  // namespace e2e
