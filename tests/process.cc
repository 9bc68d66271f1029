// Child processes of the end-to-end tests.
#include "tests/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/clock.h"
#include "tests/line_reader.h"

extern char** environ;

namespace e2e {

pid_t spawn(const Spawn& what) {
  // Everything the child needs is built before the fork: the test may have
  // threads of its own, and the child must not allocate.
  std::vector<char*> args, envp;
  for (const std::string& a : what.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : what.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (what.endsWithTest) prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The test ignores SIGPIPE for itself; an ignored signal would pass
  // through exec, and the child must start as a real parent would start it.
  signal(SIGPIPE, SIG_DFL);
  auto place = [](int from, int to) {
    if (from == kClosed) {
      close(to);
    } else if (from == kNullDevice) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, to);
      if (null != to) close(null);
    } else if (from == to) {
      fcntl(to, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
    } else {
      dup2(from, to);
    }
  };
  place(what.in, 0);
  place(what.out, 1);
  place(what.err, 2);
  if (what.fd3 >= 0) place(what.fd3, 3);
  for (int fd = what.fd3 >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& errPath, int keep) {
  Spawn child{argv, env};
  child.fd3 = keep;
  child.endsWithTest = true;
  int err =
      errPath.empty() ? -1 : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err >= 0) child.err = err;
  pid_t pid = spawn(child);
  if (err >= 0) close(err);
  return pid;
}

std::optional<std::string> capture(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env,
                                   std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Spawn child{argv, env};
  child.out = fds[1];
  pid_t pid = spawn(child);
  close(fds[1]);
  double deadline = deadlineIn(timeout);
  std::string out = readAll(fds[0], timeout);
  close(fds[0]);
  std::optional<Exit> ended = waitForExit(pid, std::chrono::milliseconds(remainingMs(deadline)));
  if (!ended) {
    stopProcess(pid);
    return std::nullopt;
  }
  if (ended->status != 0) return std::nullopt;
  return out;
}

std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (!changes.count(key)) env.push_back(entry);
  }
  for (const auto& [key, value] : changes) {
    if (!value.empty()) env.push_back(key + "=" + value);
  }
  return env;
}

// A server caught in a loop of its own never gets to its SIGTERM handler,
// and must not hold the test or stay behind spinning.
void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (double deadline = monotonicNow() + 3; monotonicNow() < deadline;) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(5ms);  // waiting for another process to exit
  }
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void killProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::optional<Exit> waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return std::nullopt;  // never any child at all
  double deadline = deadlineIn(timeout);
  for (;;) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
      };
      return Exit{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                  seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
    }
    if (monotonicNow() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);  // polling a child's exit, not timing the tool
  }
}

long peakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

long readCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  while (io >> key) {
    if (key == "syscr:") {
      long n = -1;
      io >> n;
      return n;
    }
    io.ignore(1 << 20, '\n');
  }
  return -1;
}

namespace {

// What /proc says a thread is doing: "running", or the number of the call
// it is blocked in and its arguments; empty when the thread is gone.
std::string threadCall(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  std::string line;
  std::getline(in, line);
  return line;
}

bool readsStandardInput(const std::string& call) {
  return call.rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0;
}

}  // namespace

pid_t standardInputReader(pid_t pid, double deadline) {
  for (;;) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      if (readsStandardInput(threadCall(pid, tid))) return tid;
    }
    if (monotonicNow() > deadline) return -1;
    std::this_thread::sleep_for(1ms);  // polling another process's state
  }
}

bool waitUntilReadReturned(pid_t pid, pid_t tid, double deadline) {
  for (;;) {
    std::string call = threadCall(pid, tid);
    if (call.empty() || (call != "running" && !readsStandardInput(call))) return true;
    if (monotonicNow() > deadline) return false;
    std::this_thread::sleep_for(1ms);  // polling another process's state
  }
}

double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int n = 3; rest >> field; ++n) {
    if (n == 14) utime = std::stol(field);
    if (n == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void expectFlatMemory(long beforeKb, long afterKb, const char* what) {
  std::printf("[ figures  ] %s: peak resident memory %ld kB before, %ld kB after\n", what, beforeKb,
              afterKb);
  ASSERT_GT(beforeKb, 0);
  // A leak of a few bytes per event or per read would go far past this.
  if (kMemoryIsMeaningful) {
    EXPECT_LT(afterKb - beforeKb, 1024) << what;
  }
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

std::string lastLines(const std::string& text, int lines) {
  std::size_t at = text.size();
  while (lines-- > 0 && at > 0) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at);
}

void endProcessesWithEnvironmentEntry(const std::string& entry) {
  std::string mark = std::string(1, '\0') + entry + '\0';
  std::error_code error;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", error)) {
    pid_t pid = std::atoi(proc.path().filename().c_str());
    if (pid <= 0 || pid == getpid()) continue;
    std::string environ = '\0' + readTextFile(proc.path() / "environ");
    if (environ.find(mark) != std::string::npos) kill(pid, SIGKILL);
  }
}

}  // namespace e2e
