// bench_kwin_probe: the tool on KDE Plasma's Wayland session, a headless
// KWin (tests/kwin_session.h) with an emulated mouse beside it
// (tests/input_testbed.h). It prints "key value" lines:
//   kwin_idle_ticks, kwin_idle_switches   10 s without input: the tool and
//                                          its guard
//   kwin_motion_cpu_ms, kwin_motion_switches, kwin_motion_ticks
//                                          per 1000 positions at 1000 Hz
//   kwin_position_p50_ms, kwin_position_p99_ms
//                                          a fake-input move sent to KWin, to
//                                          its "m" line at the parent
//   kwin_press_p50_ms, kwin_press_p99_ms   a press written into the mouse, to
//                                          its "d" line
// Needs root, like the input rig.
//
//   bench_kwin_probe [--idle S] [--rounds N] -- command...
#include <linux/input-event-codes.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child.h"
#include "bench/usage.h"
#include "tests/input_testbed.h"
#include "tests/kwin_session.h"

namespace {

using namespace bench;

void print(const char* key, double value) { std::printf("%s %.4f\n", key, value); }

// The tool's guard: its one child.
pid_t guardOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// Waits for a line holding `want` (the text was emptied before the input
// that leads to it); the time of the read that brought it.
double timeLine(Child& child, const std::string& want) {
  double deadline = now() + 3;
  double read = now();
  while (child.text.find(want) == std::string::npos) {
    if (now() > deadline || !readSome(child, deadline - now(), &read)) die("no line with " + want);
  }
  child.text.clear();
  return read;
}

void measure(double idleSeconds, int rounds, const std::vector<std::string>& command) {
  e2e::InputTestbed testbed;
  if (!testbed.ok()) die("no testbed: " + testbed.whyNot());
  auto mouse = testbed.addMouse(e2e::mouseSpec("trelk bench mouse", 10));
  if (!mouse) die("no mouse: " + testbed.whyNot());
  e2e::KWinSession kwin;
  if (!kwin.ok()) die("no headless KWin: " + kwin.whyNot());
  kwin.moveTo(640, 360);
  for (const std::string& e : kwin.environmentEntries()) {
    setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
  }
  for (const std::string& e : testbed.preloadEnvironment()) {
    setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
  }
  unsetenv("DISPLAY");
  Child child = spawn(command);
  unsetenv("LD_PRELOAD");
  double deadline = now() + 10;
  while (child.text.find('\n') == std::string::npos && now() < deadline) readSome(child, 1);
  if (child.text.empty()) die("no start record");
  drainQuiet(child, 0.3);
  pid_t guard = guardOf(child.pid);

  Usage before = usage(child.pid), guardBefore = usage(guard);
  drainQuiet(child, idleSeconds);
  Usage after = usage(child.pid), guardAfter = usage(guard);
  print("kwin_idle_ticks",
        static_cast<double>(after.ticks - before.ticks + guardAfter.ticks - guardBefore.ticks));
  print("kwin_idle_switches", static_cast<double>(after.switches - before.switches +
                                                  guardAfter.switches - guardBefore.switches));

  constexpr int kMoves = 1000;
  before = usage(child.pid);
  double start = now();
  for (int i = 0; i < kMoves; ++i) {
    double due = start + i / 1000.0;
    while (now() < due) readSome(child, due - now());
    kwin.moveToNoSync(100 + i % 1000, 100 + (i / 2) % 500);
  }
  kwin.sync();
  drainQuiet(child, 0.2);
  after = usage(child.pid);
  print("kwin_motion_cpu_ms", (after.cpuNs - before.cpuNs) / 1e6);
  print("kwin_motion_ticks", static_cast<double>(after.ticks - before.ticks));
  print("kwin_motion_switches", static_cast<double>(after.switches - before.switches));

  std::vector<double> position, press;
  for (int round = 0; round < rounds; ++round) {
    drainQuiet(child, 0.05);  // past the throttle and libinput's debouncing
    double sent = now();
    kwin.moveToNoSync(200 + round % 2 * 100, 300);
    double at = timeLine(child, "\"k\":\"m\"");
    position.push_back((at - sent) * 1000);
    drainQuiet(child, 0.05);
    if (!mouse->button(BTN_LEFT, true)) die("the mouse could not be written");
    double written = mouse->lastWrite();
    at = timeLine(child, "\"k\":\"d\"");
    press.push_back((at - written) * 1000);
    drainQuiet(child, 0.05);
    mouse->button(BTN_LEFT, false);
  }
  print("kwin_position_p50_ms", percentile(position, 50));
  print("kwin_position_p99_ms", percentile(position, 99));
  print("kwin_press_p50_ms", percentile(press, 50));
  print("kwin_press_p99_ms", percentile(press, 99));
  stop(child);
}

}  // namespace

int main(int argc, char** argv) {
  double idle = 10;
  int rounds = 100;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) command.push_back(argv[i]);
    } else if (a == "--idle" && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      command.clear();
      break;
    }
  }
  if (command.empty()) {
    std::fprintf(stderr, "usage: bench_kwin_probe [--idle S] [--rounds N] -- command...\n");
    return 2;
  }
  measure(idle, rounds, command);
}
