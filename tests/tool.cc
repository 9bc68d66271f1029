// The tool under test as a child process with pipes on its standard streams.
#include "tests/tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace e2e {

namespace {

// Every line the tool writes, for the schema check that runs after the
// end-to-end tests: appended to a file of this process's own in the folder
// TRELK_OUTPUT_DIR names, when it names one.
void logLine(const std::string& line) {
  static int fd = [] {
    const char* dir = std::getenv("TRELK_OUTPUT_DIR");
    if (!dir || !*dir) return -1;
    mkdir(dir, 0755);
    std::string path = std::string(dir) + "/e2e-" + std::to_string(getpid()) + ".jsonl";
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  if (fd < 0) return;
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) return;
}

}  // namespace

const char* toolPath() { return TRELK_BINARY; }

Tool::Tool(const Options& options) : out_(-1, logLine) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
  Spawn child;
  child.argv = options.command;
  if (child.argv.empty()) child.argv.push_back(toolPath());
  for (const std::string& a : options.args) child.argv.push_back(a);
  child.env = environment(options.env);
  child.in = options.closeStdin ? kClosed : options.nullStdin ? kNullDevice : in[0];
  child.out = options.closeStdout ? kClosed : out[1];
  child.err = options.closeStderr ? kClosed : err[1];
  // O_NONBLOCK belongs to the open pipe, so the child's end must carry it.
  if (options.nonBlockingStdout) fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  if (options.nonBlockingStdin) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
  pid_ = spawn(child);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_.take(out[0]);
  err_ = err[0];
}

Tool::~Tool() {
  if (!exit_) killProcess(pid_);
  for (int fd : {in_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void Tool::writeStdin(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Tool::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::string Tool::readStderr(std::chrono::milliseconds timeout) { return readAll(err_, timeout); }

std::optional<int> Tool::wait(std::chrono::milliseconds timeout) {
  if (!exit_) exit_ = waitForExit(pid_, timeout);
  if (!exit_) return std::nullopt;
  return exit_->status;
}

WindowsRun runWindows(std::map<std::string, std::string> env, std::chrono::milliseconds timeout) {
  Tool::Options o;
  o.args = {"--windows"};
  o.env = std::move(env);
  Tool tool(o);
  WindowsRun run;
  run.lines = tool.readUntilEnd(timeout);
  run.pending = tool.pending();
  run.status = tool.wait(timeout);
  run.peakMemoryKb = tool.peakMemoryKb();
  return run;
}

}  // namespace e2e
