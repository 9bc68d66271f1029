// Figures of the GNOME position source on a headless mutter: position
// update -> sample latency (p50/p99), how many of a fast run of moves come
// back (the sampling at the stream's buffer rate), and the CPU of the source
// and of mutter, idle and during motion, with and without the source.
// Prints KEY VALUE lines. Single-threaded.
//
//   bench_gnome_probe [--seconds N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "bench/child.h"
#include "tests/mutter_session.h"

namespace {

// User plus system CPU ticks of a process so far.
long ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) {
      stime = std::atol(f.c_str());
      break;
    }
  }
  return utime + stime;
}

long switches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

// Takes whole lines out of the child's text: the samples "t x y".
bool nextSample(bench::Child& child, double seconds, double& x, double& y, double* at) {
  double deadline = bench::now() + seconds;
  for (;;) {
    std::size_t end = child.text.find('\n');
    if (end != std::string::npos) {
      std::string line = child.text.substr(0, end);
      child.text.erase(0, end + 1);
      double t;
      if (std::sscanf(line.c_str(), "%lf %lf %lf", &t, &x, &y) == 3) return true;
      continue;
    }
    double left = deadline - bench::now();
    if (left <= 0 || !bench::readSome(child, left, at)) return false;
  }
}

// Moves the pointer back and forth at `rate` moves a second for `seconds`.
void motion(e2e::MutterSession& mutter, double rate, double seconds, bench::Child* child) {
  double start = bench::now();
  for (int i = 0; bench::now() - start < seconds; ++i) {
    mutter.moveTo(200 + (i % 400), 300 + (i % 7));
    if (child) bench::drainQuiet(*child, 0);
    double next = start + (i + 1) / rate;
    double wait = next - bench::now();
    if (wait > 0)
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));  // pacing the input
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  e2e::MutterSession mutter;
  if (!mutter.ok()) bench::die("headless mutter: " + mutter.whyNot());
  long hz = sysconf(_SC_CLK_TCK);
  std::printf("gnome_mutter_ready_ms %.0f\n", mutter.startSeconds() * 1000);

  // mutter alone, for the extra the source costs it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // start-up settles
  long m0 = ticks(mutter.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // measuring idle CPU
  long m1 = ticks(mutter.pid());
  motion(mutter, 120, seconds, nullptr);
  long m2 = ticks(mutter.pid());

  for (const auto& [key, value] : mutter.toolEnvironment()) {
    if (value.empty()) {
      unsetenv(key.c_str());
    } else {
      setenv(key.c_str(), value.c_str(), 1);
    }
  }
  bench::Child probe = bench::spawn({GNOME_POINTER_PROBE});
  double x = 0, y = 0;
  while (probe.text.find('\n') == std::string::npos) {
    if (!bench::readSome(probe, 10)) bench::die("the probe did not start");
  }
  probe.text.erase(0, probe.text.find('\n') + 1);

  // Latency: one move at a time, each to a new point, waiting for it.
  std::vector<double> ms;
  int lost = 0;
  for (int i = 0; i < 200; ++i) {
    double want = 100 + i * 3, since = bench::now(), at = 0;
    mutter.moveTo(want, 400);
    bool got = false;
    while (nextSample(probe, 1, x, y, &at)) {
      if (x == want && y == 400) {
        got = true;
        break;
      }
    }
    if (got) {
      ms.push_back((at - since) * 1000);
    } else {
      ++lost;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pointer rests between moves
  }
  std::printf("gnome_move_p50_ms %.2f\ngnome_move_p99_ms %.2f\ngnome_move_lost %d\n",
              bench::percentile(ms, 50), bench::percentile(ms, 99), lost);

  // Sampling: a quick run of moves, 1000 a second for a second, to distinct points.
  std::set<std::pair<double, double>> seen;
  {
    double start = bench::now();
    int i = 0;
    for (; bench::now() - start < 1; ++i) {
      mutter.moveTo(100 + (i % 1000), 500);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // pacing the input
    }
    double lastX = 0, lastY = 0;
    while (nextSample(probe, 0.5, x, y, nullptr)) seen.insert({lastX = x, lastY = y});
    // The run's last position, once the pointer rests: whether it came.
    bool last = lastX == 100 + ((i - 1) % 1000) && lastY == 500;
    std::printf("gnome_fast_moves %d\ngnome_fast_samples %zu\ngnome_fast_last_came %d\n", i,
                seen.size(), last);
  }

  bench::drainQuiet(probe, 0.5);
  long p0 = ticks(probe.pid), s0 = switches(probe.pid), m3 = ticks(mutter.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // measuring idle CPU
  long p1 = ticks(probe.pid), s1 = switches(probe.pid), m4 = ticks(mutter.pid());
  motion(mutter, 120, seconds, &probe);
  long p2 = ticks(probe.pid), m5 = ticks(mutter.pid());
  bench::stop(probe);

  auto percent = [&](long t) {
    return 100.0 * static_cast<double>(t) / static_cast<double>(hz) / seconds;
  };
  std::printf("gnome_idle_source_cpu_percent %.2f\ngnome_idle_source_switches %ld\n",
              percent(p1 - p0), s1 - s0);
  std::printf("gnome_idle_mutter_cpu_percent %.2f\ngnome_idle_mutter_alone_cpu_percent %.2f\n",
              percent(m4 - m3), percent(m1 - m0));
  std::printf("gnome_motion_source_cpu_percent %.2f\n", percent(p2 - p1));
  std::printf("gnome_motion_mutter_cpu_percent %.2f\ngnome_motion_mutter_alone_cpu_percent %.2f\n",
              percent(m5 - m4), percent(m2 - m1));
}
