// bench_probe: the measuring half of bench/e2e.sh. It runs one program as a
// child with its standard output on a pipe, drives the X server named by
// DISPLAY through XTest, and prints what it measured as "key value" lines:
//
//   bench_probe session [options] -- command...   idle cost, motion cost,
//       click-to-line latency at rest and in motion, and peak memory of one
//       long-running child
//   bench_probe motion [--hz H] [--moves N] -- command...   the cost of
//       motion at one rate, the main thread apart from the others
//   bench_probe startup RUNS -- command...        exec to the first line
//
// CPU time is read from /proc/PID/task/*/schedstat (nanoseconds on the CPU;
// its third field, the times a thread was put on a CPU, counts wake-ups),
// ticks from /proc/PID/stat, context switches from /proc/PID/task/*/status
// and peak memory from VmHWM. Single-threaded.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child.h"
#include "bench/usage.h"

namespace {

using namespace bench;

// ---- XTest ------------------------------------------------------------------

struct Display {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
};

Display connectDisplay() {
  Display d;
  d.c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(d.c)) die("cannot connect to DISPLAY");
  d.root = xcb_setup_roots_iterator(xcb_get_setup(d.c)).data->root;
  return d;
}

void sync(const Display& d) {
  std::free(xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), nullptr));
}

// Each injection waits for the server's answer to a round trip. Besides
// pacing, that matters: the server hands recorded events to a RECORD client
// only when it flushes some client's output, which on an otherwise idle Xvfb
// (no window under the pointer to receive the event) would not happen.
void moveTo(const Display& d, int x, int y) {
  xcb_test_fake_input(d.c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, d.root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  sync(d);
}

void button(const Display& d, int number, bool down) {
  xcb_test_fake_input(d.c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                      static_cast<std::uint8_t>(number), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync(d);
}

// Waits for the child's first output, then moves the pointer until the
// child shows it sees input, so that nothing measured later falls into its
// start-up; then waits for it to fall quiet.
void waitUntilListening(const Display& d, Child& child) {
  double deadline = now() + 10;
  while (child.text.empty()) {
    if (now() > deadline || (!readSome(child, 1) && child.ended)) die("the child wrote nothing");
  }
  drainQuiet(child, 0.05);
  for (int i = 0; child.text.empty(); ++i) {
    if (now() > deadline || child.ended) die("the child never showed a movement");
    moveTo(d, 300 + i % 2, 300);
    readSome(child, 0.05);
  }
  drainQuiet(child, 0.3);
}

void print(const char* key, double value) { std::printf("%s %.4f\n", key, value); }

// `moves` absolute moves at `hz`, paced on the monotonic clock, the child's
// output read in between; prints what they cost per 1000.
void motion(const Display& d, Child& child, int moves, double hz) {
  Usage before = usage(child.pid);
  double start = now();
  for (int i = 0; i < moves; ++i) {
    double due = start + i / hz;
    while (now() < due) readSome(child, due - now());
    // A slow circle: every position differs from the last.
    double a = i * 0.01;
    moveTo(d, 640 + static_cast<int>(300 * std::cos(a)), 400 + static_cast<int>(300 * std::sin(a)));
  }
  double took = now() - start;
  drainQuiet(child, 0.2);  // the last parked movement comes 1/60 s later
  Usage after = usage(child.pid);
  double perThousand = 1000.0 / moves;
  print("motion_cpu_ms", (after.cpuNs - before.cpuNs) / 1e6 * perThousand);
  print("motion_main_cpu_ms", (after.mainNs - before.mainNs) / 1e6 * perThousand);
  print("motion_other_cpu_ms",
        (after.cpuNs - after.mainNs - before.cpuNs + before.mainNs) / 1e6 * perThousand);
  print("motion_main_wakes", static_cast<double>(after.mainRuns - before.mainRuns) * perThousand);
  print("motion_other_wakes",
        static_cast<double>(after.otherRuns - before.otherRuns) * perThousand);
  print("motion_ticks", static_cast<double>(after.ticks - before.ticks) * perThousand);
  print("motion_switches", static_cast<double>(after.switches - before.switches) * perThousand);
  print("motion_hz_reached", moves / took);
}

// ---- Modes ------------------------------------------------------------------

struct SessionOptions {
  double idleSeconds = 10;
  int moves = 1000;
  double hz = 1000;
  int clicks = 200;
  int movingClicks = 100;
  std::string press = "\"k\":\"d\"";
  std::string release = "\"k\":\"u\"";
};

// One long-running child: 10 s of nothing, a burst of motion, then clicks
// one at a time, each timed from its injection to the child's line for it,
// first with the pointer at rest, then in the middle of motion.
void session(const SessionOptions& o, const std::vector<std::string>& command) {
  Display d = connectDisplay();
  moveTo(d, 300, 300);
  Child child = spawn(command);
  waitUntilListening(d, child);

  // Idle: no input at all.
  Usage before = usage(child.pid);
  double until = now() + o.idleSeconds;
  while (now() < until) readSome(child, until - now());
  Usage after = usage(child.pid);
  print("idle_ticks", static_cast<double>(after.ticks - before.ticks));
  print("idle_switches", static_cast<double>(after.switches - before.switches));
  print("idle_cpu_ms", (after.cpuNs - before.cpuNs) / 1e6);
  child.text.clear();

  motion(d, child, o.moves, o.hz);

  // A press or release, timed from its injection to the child's line for it.
  auto timeButton = [&](bool down) {
    const std::string& want = down ? o.press : o.release;
    child.text.clear();
    double sent = now();
    button(d, 1, down);
    double got = 0;
    while (child.text.find(want) == std::string::npos) {
      if (!readSome(child, 2, &got)) die("no line for a click within 2 s; got: " + child.text);
    }
    return (got - sent) * 1e3;
  };

  // Clicks with the pointer at rest.
  std::vector<double> latencies;
  for (int i = 0; i < o.clicks; ++i) {
    for (bool down : {true, false}) latencies.push_back(timeButton(down));
    drainQuiet(child, 0.002);
  }
  print("latency_p50_ms", percentile(latencies, 50));
  print("latency_p99_ms", percentile(latencies, 99));
  print("latency_max_ms", percentile(latencies, 100));

  // Presses and releases in the middle of motion at o.hz: one every 25
  // moves, when a movement is most likely held back.
  latencies.clear();
  bool down = true;
  double start = now();
  for (int i = 0; i < 2 * o.movingClicks * 25; ++i) {
    double due = start + i / o.hz;
    while (now() < due) readSome(child, due - now());
    double a = i * 0.01;
    moveTo(d, 640 + static_cast<int>(300 * std::cos(a)), 400 + static_cast<int>(300 * std::sin(a)));
    if (i % 25 == 12) {
      latencies.push_back(timeButton(down));
      down = !down;
      start += latencies.back() / 1e3;  // the moves go on at their pace
    }
  }
  if (!down) timeButton(false);
  drainQuiet(child, 0.1);
  print("moving_latency_p50_ms", percentile(latencies, 50));
  print("moving_latency_p90_ms", percentile(latencies, 90));
  print("moving_latency_p99_ms", percentile(latencies, 99));
  print("moving_latency_max_ms", percentile(latencies, 100));
  print("peak_rss_kb", static_cast<double>(peakKb(child.pid)));
  stop(child);
  xcb_disconnect(d.c);
}

// Each kind of record on its own, from an injector that only flushes its
// XTest requests and never waits for a reply, so that the server has no
// output of the injector's to send recorded events along with: `rounds` of
// a press, a release, a wheel notch and a move, each after a short rest and
// timed from its flush to the child's line for it.
void kinds(int rounds, RecordKinds& r, const std::vector<std::string>& command) {
  Display d = connectDisplay();
  moveTo(d, 300, 300);
  Child child = spawn(command);
  waitUntilListening(d, child);
  for (int round = 0; round < rounds; ++round) {
    for (RecordKinds::Kind& k : r.kinds) {
      drainQuiet(child, 0.02);  // a rest, and nothing left over
      std::string key = k.key;
      if (key == "press" || key == "release") {
        xcb_test_fake_input(d.c, key == "press" ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      } else if (key == "wheel") {
        xcb_test_fake_input(d.c, XCB_BUTTON_PRESS, 5, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(d.c, XCB_BUTTON_RELEASE, 5, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      } else {
        xcb_test_fake_input(d.c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, d.root,
                            static_cast<std::int16_t>(300 + round % 2 * 5), 300, 0);
      }
      double sent = now();
      xcb_flush(d.c);
      r.time(child, k, sent);
    }
  }
  r.print("flush");
  stop(child);
  xcb_disconnect(d.c);
}

// Motion alone at one rate, in a child that has just started listening.
void motionOnly(int moves, double hz, const std::vector<std::string>& command) {
  Display d = connectDisplay();
  moveTo(d, 300, 300);
  Child child = spawn(command);
  waitUntilListening(d, child);
  motion(d, child, moves, hz);
  stop(child);
  xcb_disconnect(d.c);
}

// Exec to the first whole line, over `runs` fresh children.
void startup(int runs, const std::vector<std::string>& command) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double begin = now();
    Child child = spawn(command);
    double got = 0;
    while (child.text.find('\n') == std::string::npos) {
      if (!readSome(child, 5, &got)) die("no first line within 5 s");
    }
    times.push_back((got - begin) * 1e3);
    stop(child, 0);
  }
  print("start_p50_ms", percentile(times, 50));
  print("start_min_ms", percentile(times, 0));
}

[[noreturn]] void usageText() {
  std::fprintf(
      stderr,
      "usage: bench_probe session [--idle S] [--moves N] [--hz H] [--clicks N] [--moving-clicks N]\n"
      "                           [--press TEXT] [--release TEXT] -- command...\n"
      "       bench_probe kinds [--rounds N] [--press TEXT] [--release TEXT] [--wheel TEXT]\n"
      "                         [--move TEXT] -- command...\n"
      "       bench_probe motion [--hz H] [--moves N] -- command...\n"
      "       bench_probe startup RUNS -- command...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) usageText();
  std::string mode = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  auto dash = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> command(dash == args.end() ? dash : dash + 1, args.end());
  args.erase(dash, args.end());
  if (mode == "session") {
    SessionOptions o;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      const std::string& key = args[i];
      const std::string& value = args[i + 1];
      if (key == "--idle") o.idleSeconds = std::stod(value);
      else if (key == "--moves") o.moves = std::stoi(value);
      else if (key == "--hz") o.hz = std::stod(value);
      else if (key == "--clicks") o.clicks = std::stoi(value);
      else if (key == "--moving-clicks") o.movingClicks = std::stoi(value);
      else if (key == "--press") o.press = value;
      else if (key == "--release") o.release = value;
      else usageText();
    }
    if (command.empty()) usageText();
    session(o, command);
  } else if (mode == "kinds") {
    int rounds = 100;
    RecordKinds r;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--rounds") rounds = std::stoi(args[i + 1]);
      else if (!r.option(args[i], args[i + 1])) usageText();
    }
    if (command.empty()) usageText();
    kinds(rounds, r, command);
  } else if (mode == "motion") {
    int moves = 1000;
    double hz = 1000;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--hz") hz = std::stod(args[i + 1]);
      else if (args[i] == "--moves") moves = std::stoi(args[i + 1]);
      else usageText();
    }
    if (command.empty() || args.size() % 2) usageText();
    motionOnly(moves, hz, command);
  } else if (mode == "startup" && args.size() == 1 && !command.empty()) {
    startup(std::stoi(args[0]), command);
  } else {
    usageText();
  }
  std::fflush(stdout);
  return 0;
}
