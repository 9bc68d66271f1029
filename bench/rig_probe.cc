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
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/child.h"
#include "tests/input_rig.h"

namespace {

using namespace bench;

void measure(int rounds, const std::string& scene, RecordKinds& r,
             const std::vector<std::string>& command) {
  e2e::InputRig rig;
  if (!rig.ok()) die("no input rig: " + rig.whyNot());
  if (scene != "bare" && !rig.startWindowManager()) die("openbox did not start");
  int x = 700, y = 500;
  if (scene == "xterm") {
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
  e2e::Mouse& mouse = rig.mouse();
  for (int round = 0; round < rounds; ++round) {
    for (RecordKinds::Kind& k : r.kinds) {
      drainQuiet(child, 0.06);  // a rest, past libinput's debouncing
      std::string key = k.key;
      bool ok = key == "press"     ? mouse.button(BTN_LEFT, true)
                : key == "release" ? mouse.button(BTN_LEFT, false)
                : key == "wheel"   ? mouse.wheel(-1)
                                   : mouse.move(round % 2 ? -3 : 3, 0);
      if (!ok) die("the mouse could not be written");
      r.time(child, k, mouse.lastWrite());
    }
  }
  r.print("rig");
  stop(child);
}

[[noreturn]] void usageText() {
  std::fprintf(
      stderr,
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
  int rounds = 30;
  std::string scene = "bare";  // no window manager; "root" or "xterm" under openbox
  RecordKinds r;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--rounds") rounds = std::stoi(args[i + 1]);
    else if (args[i] == "--scene") scene = args[i + 1];
    else if (!r.option(args[i], args[i + 1])) usageText();
  }
  if (command.empty() || args.size() % 2) usageText();
  measure(rounds, scene, r, command);
  std::fflush(stdout);
  return 0;
}
