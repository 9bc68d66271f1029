// The measured child, the clock and percentiles of the bench tools.
#include "bench/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(2);
}

Child spawn(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  child.in = in[1];
  child.out = out[0];
  return child;
}

bool readSome(Child& child, double seconds, double* at) {
  if (child.ended) return false;
  pollfd p{child.out, POLLIN, 0};
  int ms = seconds <= 0 ? 0 : static_cast<int>(std::ceil(seconds * 1000));
  if (poll(&p, 1, ms) <= 0) return false;
  char chunk[65536];
  ssize_t n = read(child.out, chunk, sizeof chunk);
  if (at) *at = now();
  if (n <= 0) {
    child.ended = true;
    return false;
  }
  child.text.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Reads until `seconds` have passed with nothing written.
void drainQuiet(Child& child, double seconds) {
  while (readSome(child, seconds)) {
  }
  child.text.clear();
}

// Stops the child: its standard input closes (the tool ends there), and a
// child that has not gone after `grace` seconds is sent SIGTERM.
void stop(Child& child, double grace) {
  close(child.in);
  double deadline = now() + grace;
  int status;
  while (waitpid(child.pid, &status, WNOHANG) == 0) {
    readSome(child, 0.01);
    child.text.clear();
    if (now() > deadline) {
      kill(child.pid, SIGTERM);
      waitpid(child.pid, &status, 0);
      break;
    }
  }
  close(child.out);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  if (p <= 0) return v.front();
  auto at = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

bool RecordKinds::option(const std::string& key, const std::string& value) {
  for (Kind& k : kinds) {
    if (key == std::string("--") + k.key) {
      k.want = value;
      return true;
    }
  }
  return false;
}

void RecordKinds::time(Child& child, Kind& kind, double since) {
  double got = 0;
  while (child.text.find(kind.want) == std::string::npos) {
    if (!readSome(child, 2, &got)) die(std::string("no line for a ") + kind.key + " within 2 s");
  }
  kind.ms.push_back((got - since) * 1e3);
}

void RecordKinds::print(const char* prefix) const {
  for (const Kind& k : kinds) {
    std::printf("%s_%s_p50_ms %.4f\n", prefix, k.key, percentile(k.ms, 50));
    std::printf("%s_%s_p99_ms %.4f\n", prefix, k.key, percentile(k.ms, 99));
  }
}

}  // namespace bench
