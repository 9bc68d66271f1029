// bench_rig_probe: latency of each kind of record on the input rig, a real
// Xorg whose mouse is an emulated evdev device (tests/input_rig.h), so the
// input reaches X as a hand's would, with no client traffic around it. It
// runs one program as a child, writes a press, a release, a wheel notch and
// a move into the mouse `rounds` times, each after a rest, and prints the
// time from the device write to the child's line for each as "key value"
// lines (rig_<kind>_p50_ms, rig_<kind>_p99_ms). Needs root.
//
//   bench_rig_probe [--rounds N] [--scene bare|root|xterm] [--press TEXT]
//                   [--release TEXT] [--wheel TEXT] [--move TEXT] -- command...
#include <cstdio>
#include <string>
#include <vector>

#include "bench/child.h"
#include "tests/input_rig.h"

namespace {

using namespace bench;

struct Options {
  int rounds = 30;
  std::string scene = "bare";  // no window manager; "root" or "xterm" under openbox
  std::string press = "\"k\":\"d\"";
  std::string release = "\"k\":\"u\"";
  std::string wheel = "\"k\":\"w\"";
  std::string move = "\"k\":\"m\"";
};

void measure(const Options& o, std::vector<std::string> command) {
  e2e::InputRig rig;
  if (!rig.ok()) die("no input rig: " + rig.whyNot());
  if (o.scene != "bare" && !rig.startWindowManager()) die("openbox did not start");
  int x = 700, y = 500;
  if (o.scene == "xterm") {
    auto xterm = rig.startXterm(100, 100);
    if (!xterm) die("no xterm");
    x = xterm->x + xterm->width / 2;
    y = xterm->y + xterm->height / 2;
  }
  if (!rig.moveTo(x, y)) die("the pointer did not get to its place");
  setenv("DISPLAY", rig.display().c_str(), 1);
  Child child = spawn(command);
  double deadline = now() + 10;
  while (child.text.empty() && now() < deadline) readSome(child, 1);
  drainQuiet(child, 0.3);
  struct Kind {
    const char* key;
    const std::string* want;
    std::vector<double> latencies;
  } all[] = {{"press", &o.press, {}}, {"release", &o.release, {}}, {"wheel", &o.wheel, {}},
             {"move", &o.move, {}}};
  e2e::Mouse& mouse = rig.mouse();
  for (int round = 0; round < o.rounds; ++round) {
    for (Kind& k : all) {
      drainQuiet(child, 0.06);  // a rest, past libinput's debouncing
      std::string key = k.key;
      bool ok = key == "press"     ? mouse.button(BTN_LEFT, true)
                : key == "release" ? mouse.button(BTN_LEFT, false)
                : key == "wheel"   ? mouse.wheel(-1)
                                   : mouse.move(round % 2 ? -3 : 3, 0);
      if (!ok) die("the mouse could not be written");
      double written = mouse.lastWrite();
      double got = 0;
      while (child.text.find(*k.want) == std::string::npos) {
        if (!readSome(child, 2, &got)) die(std::string("no line for a ") + k.key + " within 2 s");
      }
      k.latencies.push_back((got - written) * 1e3);
    }
  }
  for (const Kind& k : all) {
    std::printf("rig_%s_p50_ms %.4f\n", k.key, percentile(k.latencies, 50));
    std::printf("rig_%s_p99_ms %.4f\n", k.key, percentile(k.latencies, 99));
  }
  stop(child);
}

[[noreturn]] void usageText() {
  std::fprintf(stderr,
               "usage: bench_rig_probe [--rounds N] [--scene bare|root|xterm] [--press TEXT]\n"
               "                       [--release TEXT] [--wheel TEXT] [--move TEXT] -- command...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto dash = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> command(dash == args.end() ? dash : dash + 1, args.end());
  args.erase(dash, args.end());
  Options o;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& key = args[i];
    const std::string& value = args[i + 1];
    if (key == "--rounds") o.rounds = std::stoi(value);
    else if (key == "--scene") o.scene = value;
    else if (key == "--press") o.press = value;
    else if (key == "--release") o.release = value;
    else if (key == "--wheel") o.wheel = value;
    else if (key == "--move") o.move = value;
    else usageText();
  }
  if (command.empty() || args.size() % 2) usageText();
  measure(o, command);
  std::fflush(stdout);
  return 0;
}
