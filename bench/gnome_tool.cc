// Figures of the tool itself on a headless mutter, its buttons from an
// emulated mouse in the input testbed: press -> line and release -> line
// (p50/p99, from the write into the device to the line's arrival), and
// position update -> move line. Prints KEY VALUE lines. Single-threaded.
//
// With --starts N, first the start-up there: exec to the start record of N
// fresh tools started as trelk-mouse (which becomes trelk-mouse-wayland
// under Wayland) and N started as trelk-mouse-wayland itself, interleaved.
//
//   bench_gnome_tool [--clicks N] [--starts N]
#include <linux/input-event-codes.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/child.h"
#include "tests/clock.h"
#include "tests/input_testbed.h"
#include "tests/mutter_session.h"
#include "tests/tool.h"

namespace {

// Milliseconds from `since` until a line holding `want` arrives; -1 when none
// comes within `wait` (a second, or for the start record, whose ScreenCast
// session takes about 1.5 s here, ten).
double until(e2e::Tool& tool, const std::string& want, double since,
             std::chrono::seconds wait = std::chrono::seconds(1)) {
  while (std::optional<std::string> line = tool.readLine(wait)) {
    if (line->find(want) != std::string::npos) return (e2e::monotonicNow() - since) * 1000;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int clicks = 100;
  int starts = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--clicks") clicks = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--starts") starts = std::atoi(argv[i + 1]);
  }
  e2e::MutterSession mutter;
  if (!mutter.ok()) bench::die("headless mutter: " + mutter.whyNot());
  e2e::InputTestbed testbed;
  if (!testbed.ok()) bench::die("input testbed: " + testbed.whyNot());
  auto mouse = testbed.addMouse(e2e::mouseSpec("trelk bench mouse", 30));
  if (!mouse) bench::die("no mouse: " + testbed.whyNot());
  e2e::Tool::Options options;
  options.env = mutter.toolEnvironment();
  for (const std::string& e : testbed.preloadEnvironment()) {
    options.env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  }
  std::vector<double> handedOver, direct;
  for (int i = 0; i < starts; ++i) {
    for (bool itself : {false, true}) {
      e2e::Tool::Options o = options;
      if (itself) o.command = {TRELK_WAYLAND_BINARY_PATH};
      double since = e2e::monotonicNow();
      e2e::Tool started(o);
      double ms = until(started, "\"k\":\"s\"", since, std::chrono::seconds(10));
      if (ms < 0) bench::die(std::string("no start record from ") + (itself ? "trelk-mouse-wayland: " : "trelk-mouse: ") + started.readStderr());
      (itself ? direct : handedOver).push_back(ms);
      started.closeStdin();
      started.wait();
    }
  }
  if (starts > 0) {
    std::printf("gnome_tool_start_p50_ms %.2f\ngnome_tool_start_wayland_itself_p50_ms %.2f\n",
                bench::percentile(handedOver, 50), bench::percentile(direct, 50));
  }
  e2e::Tool tool(options);
  if (until(tool, "\"k\":\"s\"", e2e::monotonicNow(), std::chrono::seconds(10)) < 0)
    bench::die("no start record: " + tool.readStderr());

  std::vector<double> press, release, move;
  for (int i = 0; i < clicks; ++i) {
    double since = e2e::monotonicNow();
    mutter.moveTo(100 + i * 5, 300);
    double ms = until(tool, "\"x\":" + std::to_string(100 + i * 5) + ".0", since);
    if (ms >= 0) move.push_back(ms);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(30));  // the pointer rests before the click
    mouse->button(BTN_LEFT, true);
    if ((ms = until(tool, "\"k\":\"d\"", mouse->lastWrite())) >= 0) press.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a held button
    mouse->button(BTN_LEFT, false);
    if ((ms = until(tool, "\"k\":\"u\"", mouse->lastWrite())) >= 0) release.push_back(ms);
  }
  std::printf("gnome_tool_press_p50_ms %.2f\ngnome_tool_press_p99_ms %.2f\n",
              bench::percentile(press, 50), bench::percentile(press, 99));
  std::printf("gnome_tool_release_p50_ms %.2f\ngnome_tool_release_p99_ms %.2f\n",
              bench::percentile(release, 50), bench::percentile(release, 99));
  std::printf("gnome_tool_move_p50_ms %.2f\ngnome_tool_move_p99_ms %.2f\n",
              bench::percentile(move, 50), bench::percentile(move, 99));
  std::printf("gnome_tool_lines_missing %zu\n",
              3 * static_cast<std::size_t>(clicks) - press.size() - release.size() - move.size());
  tool.closeStdin();
  tool.wait();
}
