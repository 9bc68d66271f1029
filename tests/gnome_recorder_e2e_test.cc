// The tool on a headless mutter: positions injected into the compositor,
// buttons and wheel written into an emulated mouse that the tool reads in
// the input testbed, and the records that join them; the refusal without a
// pointer device; GNOME's left-handed and natural-scrolling settings; a
// touchpad's scrolling; a click over a client window under GNOME Shell, a
// Wayland one and an X one under Xwayland; a click right before the end of
// the tool's input is still written; and nothing of the tool's left in
// mutter once it ends.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/clock.h"
#include "tests/input_testbed.h"
#include "tests/mutter_session.h"
#include "tests/process.h"
#include "tests/tool.h"

namespace e2e {
namespace {

class GnomeRecorder : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_MUTTER(mutter_);
    ASSERT_TRUE(testbed_.ok()) << testbed_.whyNot();
  }

  std::unique_ptr<Tool> startTool() { return startTool(mutter_); }
  std::unique_ptr<Tool> startTool(const MutterSession& session,
                                  const std::map<std::string, std::string>& more = {}) {
    Tool::Options options;
    options.env = session.toolEnvironment();
    for (const auto& [key, value] : more) options.env[key] = value;
    for (const std::string& e : testbed_.preloadEnvironment()) {
      options.env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    }
#if TRELK_SANITIZED
    // The testbed's libraries are preloaded ahead of the sanitizer's
    // runtime, which would refuse to start behind them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    return std::make_unique<Tool>(options);
  }

  // The next record of that kind, skipping others.
  static std::optional<nlohmann::json> next(Tool& tool, const std::string& kind) {
    while (std::optional<std::string> line = tool.readLine(3s)) {
      nlohmann::json r = nlohmann::json::parse(*line, nullptr, false);
      if (r.is_object() && r.value("k", "") == kind) return r;
    }
    return std::nullopt;
  }

  static void expectAt(const std::optional<nlohmann::json>& r, double x, double y) {
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["x"], x) << r->dump();
    EXPECT_EQ((*r)["y"], y) << r->dump();
  }

  // The one window `--windows` lists in the shell once it is drawn and
  // has stayed in place for two listings, with the shell's overview
  // closed; null when none came within 15 s.
  static nlohmann::json theWindow(MutterSession& shell) {
    if (!shell.showOverview(false)) return nullptr;
    nlohmann::json last;
    for (double deadline = monotonicNow() + 15; monotonicNow() < deadline;) {
      Tool::Options options;
      options.args = {"--windows"};
      options.env = shell.toolEnvironment();
      Tool list(options);
      std::vector<std::string> lines = list.readUntilEnd(10s);
      list.wait();
      nlohmann::json windows =
          lines.size() == 1 ? nlohmann::json::parse(lines[0], nullptr, false) : nullptr;
      nlohmann::json window = windows.is_array() && windows.size() == 1 && windows[0]["on"] == true
                                  ? windows[0]
                                  : nullptr;
      if (!window.is_null() && window == last) return window;
      last = window;
      std::this_thread::sleep_for(200ms);  // the client maps its window, the shell places it
    }
    return nullptr;
  }

  // The next record, whatever its kind, is of that kind and at that place.
  static void expectNext(Tool& tool, const std::string& kind, double x, double y) {
    std::optional<std::string> line = tool.readLine(3s);
    ASSERT_TRUE(line) << "no " << kind << " record";
    nlohmann::json r = nlohmann::json::parse(*line, nullptr, false);
    ASSERT_TRUE(r.is_object()) << *line;
    EXPECT_EQ(r.value("k", ""), kind) << *line;
    expectAt(r, x, y);
  }

  // Starts the tool with the pointer near the window's middle, opens and
  // closes the shell's overview (its animations repaint the screen while
  // the pointer rests), then checks that exactly the start record, a move
  // into the window, a press, a drag and a release come, at their
  // positions. The client gets the buttons through mutter as it would from
  // a real mouse; the tool reads the emulated mouse's.
  // Whole pixels well inside the window.
  static std::pair<double, double> middleOf(const nlohmann::json& window) {
    return {std::floor(window["x"].get<double>() + window["w"].get<double>() / 2),
            std::floor(window["y"].get<double>() + window["h"].get<double>() / 2)};
  }

  void expectAClickOver(MutterSession& shell, const nlohmann::json& window, Mouse& mouse) {
    auto [x, y] = middleOf(window);
    ASSERT_TRUE(shell.moveTo(x - 20, y - 10));
    auto tool = startTool(shell);
    ASSERT_NO_FATAL_FAILURE(expectNext(*tool, "s", x - 20, y - 10)) << tool->readStderr();
    ASSERT_TRUE(shell.showOverview(true));
    ASSERT_TRUE(shell.showOverview(false));
    ASSERT_TRUE(shell.moveTo(x, y));
    ASSERT_NO_FATAL_FAILURE(expectNext(*tool, "m", x, y));
    ASSERT_TRUE(shell.button(BTN_LEFT, true));
    ASSERT_TRUE(mouse.button(BTN_LEFT, true));
    ASSERT_NO_FATAL_FAILURE(expectNext(*tool, "d", x, y));
    ASSERT_TRUE(shell.moveTo(x + 15, y + 5));
    ASSERT_NO_FATAL_FAILURE(expectNext(*tool, "m", x + 15, y + 5));
    ASSERT_TRUE(shell.button(BTN_LEFT, false));
    ASSERT_TRUE(mouse.button(BTN_LEFT, false));
    ASSERT_NO_FATAL_FAILURE(expectNext(*tool, "u", x + 15, y + 5));
    tool->closeStdin();
    EXPECT_TRUE(tool->readUntilEnd().empty());
    EXPECT_EQ(tool->wait(), 0);
  }

  MutterSession mutter_;
  InputTestbed testbed_;
};

TEST_F(GnomeRecorder, MovesClicksAndWheelAtTheirPositions) {
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 20));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  ASSERT_TRUE(mutter_.moveTo(400, 300));
  auto tool = startTool();
  std::optional<nlohmann::json> start = next(*tool, "s");
  ASSERT_TRUE(start) << tool->readStderr();
  expectAt(start, 400, 300);

  ASSERT_TRUE(mutter_.moveTo(500, 350));
  expectAt(next(*tool, "m"), 500, 350);
  ASSERT_TRUE(mouse->click(BTN_LEFT));
  expectAt(next(*tool, "d"), 500, 350);
  expectAt(next(*tool, "u"), 500, 350);
  ASSERT_TRUE(mouse->wheel(1));
  std::optional<nlohmann::json> wheel = next(*tool, "w");
  expectAt(wheel, 500, 350);
  EXPECT_EQ((*wheel)["dy"], -40.0);

  // A press right after a move, its position not sampled yet. Headless
  // mutter does not follow the device, so the device's motion is written
  // after mutter has taken the position (written before, a frame of the old
  // position could answer it): the press waits for a frame after the motion,
  // or for its bound, and takes the new position either way.
  ASSERT_TRUE(mutter_.moveTo(700, 100));
  ASSERT_TRUE(mouse->move(1, 0));
  ASSERT_TRUE(mouse->button(BTN_RIGHT, true));
  std::optional<nlohmann::json> press = next(*tool, "d");
  expectAt(press, 700, 100);
  EXPECT_EQ((*press)["b"], 2);
  ASSERT_TRUE(mouse->button(BTN_RIGHT, false));
  expectAt(next(*tool, "u"), 700, 100);

  tool->closeStdin();
  EXPECT_EQ(tool->wait(), 0);
}

// GNOME's own settings, as mutter applies them before its clients see the
// input: a left-handed user's left button is the right one, and natural
// scrolling turns the wheel over. A change while the tool records is
// followed: once it has come, every later click has the new mapping.
TEST_F(GnomeRecorder, FollowsGnomesLeftHandedAndNaturalScrolling) {
  const std::string schema = "org.gnome.desktop.peripherals.mouse";
  ASSERT_TRUE(mutter_.setSetting(schema, "left-handed", "true"));
  ASSERT_TRUE(mutter_.setSetting(schema, "natural-scroll", "true"));
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 26));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  ASSERT_TRUE(mutter_.moveTo(400, 300));
  auto tool = startTool();
  ASSERT_TRUE(next(*tool, "s")) << tool->readStderr();

  // The button a click of the left one came out as: its press's and its
  // release's, which must agree.
  auto clickLeft = [&]() -> int {
    if (!mouse->click(BTN_LEFT)) return 0;
    std::optional<nlohmann::json> down = next(*tool, "d");
    std::optional<nlohmann::json> up = next(*tool, "u");
    if (!down || !up) return 0;
    EXPECT_EQ(down->value("b", 1), up->value("b", 1)) << down->dump() << " " << up->dump();
    return down->value("b", 1);
  };
  EXPECT_EQ(clickLeft(), 2);
  ASSERT_TRUE(mouse->wheel(1));
  std::optional<nlohmann::json> wheel = next(*tool, "w");
  ASSERT_TRUE(wheel);
  EXPECT_EQ((*wheel)["dy"], 40.0);  // a notch up, turned over

  ASSERT_TRUE(mutter_.setSetting(schema, "left-handed", "false"));
  int clicks = 0;
  int button = 2;
  for (double deadline = monotonicNow() + 10; button == 2 && monotonicNow() < deadline;) {
    button = clickLeft();
    ++clicks;
  }
  EXPECT_EQ(button, 1) << "after " << clicks << " clicks";
  EXPECT_EQ(clickLeft(), 1);
  std::printf("[ figures  ] the change was followed at click %d\n", clicks);
  tool->closeStdin();
  EXPECT_EQ(tool->wait(), 0);
}

// A touchpad's taps click only when GNOME's tap-to-click is on, and turning
// it on while the tool records is followed. It starts off (the default of
// GNOME 43's schemas; GNOME 48's turn it on). A right click of the mouse
// after each tap marks where the tap's records end.
TEST_F(GnomeRecorder, TouchpadTapsClickAsGnomesTapToClickSays) {
  auto touchpad = testbed_.addTouchpad(touchpadSpec("trelk gnome touchpad", 28));
  ASSERT_TRUE(touchpad) << testbed_.whyNot();
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 29));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  ASSERT_TRUE(mutter_.setSetting("org.gnome.desktop.peripherals.touchpad", "tap-to-click", "false"));
  ASSERT_TRUE(mutter_.moveTo(300, 200));
  auto tool = startTool();
  ASSERT_TRUE(next(*tool, "s")) << tool->readStderr();
  // The buttons pressed by a tap, up to the mouse's right click.
  auto tap = [&]() -> std::optional<std::vector<int>> {
    if (!touchpad->oneFingerMove(0, 0, 1) || !mouse->click(BTN_RIGHT)) return std::nullopt;
    std::vector<int> pressed;
    for (;;) {
      std::optional<nlohmann::json> down = next(*tool, "d");
      if (!down) return std::nullopt;
      int b = down->value("b", 1);
      if (b == 2) return pressed;
      pressed.push_back(b);
    }
  };
  EXPECT_EQ(tap(), std::vector<int>{});
  ASSERT_TRUE(mutter_.setSetting("org.gnome.desktop.peripherals.touchpad", "tap-to-click", "true"));
  std::optional<std::vector<int>> pressed;
  int taps = 0;
  for (double deadline = monotonicNow() + 10; monotonicNow() < deadline;) {
    pressed = tap();
    ++taps;
    if (!pressed || !pressed->empty()) break;
  }
  EXPECT_EQ(pressed, std::vector<int>{1}) << "after " << taps << " taps";
  EXPECT_EQ(tap(), std::vector<int>{1});
  tool->closeStdin();
  EXPECT_EQ(tool->wait(), 0);
}

// A touchpad switched off in GNOME (send-events 'disabled') scrolls
// nothing, and switching it on again while the tool records is followed. A
// right click of the mouse after each scroll marks where its records end.
TEST_F(GnomeRecorder, ATouchpadSwitchedOffInGnomeGivesNothing) {
  const std::string schema = "org.gnome.desktop.peripherals.touchpad";
  ASSERT_TRUE(mutter_.setSetting(schema, "send-events", "'disabled'"));
  auto touchpad = testbed_.addTouchpad(touchpadSpec("trelk gnome touchpad", 30));
  ASSERT_TRUE(touchpad) << testbed_.whyNot();
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 31));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  ASSERT_TRUE(mutter_.moveTo(300, 200));
  auto tool = startTool();
  ASSERT_TRUE(next(*tool, "s")) << tool->readStderr();
  // The `w` records of a scroll, up to the mouse's right click.
  auto scroll = [&]() -> std::optional<int> {
    if (!touchpad->twoFingerScroll(0, 10) || !mouse->click(BTN_RIGHT)) return std::nullopt;
    int steps = 0;
    while (std::optional<std::string> line = tool->readLine(3s)) {
      nlohmann::json r = nlohmann::json::parse(*line, nullptr, false);
      if (r.value("k", "") == "w") ++steps;
      if (r.value("k", "") == "d")
        return r.value("b", 1) == 2 ? std::optional<int>(steps) : std::nullopt;
    }
    return std::nullopt;
  };
  EXPECT_EQ(scroll(), 0);
  ASSERT_TRUE(mutter_.setSetting(schema, "send-events", "'enabled'"));
  std::optional<int> steps;
  for (double deadline = monotonicNow() + 10; monotonicNow() < deadline;) {
    steps = scroll();
    if (steps != 0) break;
  }
  ASSERT_TRUE(steps);
  EXPECT_GT(*steps, 3);
  tool->closeStdin();
  EXPECT_EQ(tool->wait(), 0);
}

// Without GNOME's schemas the settings cannot be read: the tool records
// with the devices' own mapping.
TEST_F(GnomeRecorder, WithoutTheSchemasTheDevicesKeepTheirOwnMapping) {
  ASSERT_TRUE(mutter_.setSetting("org.gnome.desktop.peripherals.mouse", "left-handed", "true"));
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 27));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  ASSERT_TRUE(mutter_.moveTo(400, 300));
  // GLib looks for the schemas under XDG_DATA_DIRS only.
  auto tool = startTool(mutter_, {{"XDG_DATA_DIRS", "/nonexistent"}});
  ASSERT_TRUE(next(*tool, "s")) << tool->readStderr();
  ASSERT_TRUE(mouse->click(BTN_LEFT));
  std::optional<nlohmann::json> press = next(*tool, "d");
  ASSERT_TRUE(press);
  EXPECT_EQ(press->value("b", 1), 1) << press->dump();
  tool->closeStdin();
  EXPECT_EQ(tool->wait(), 0);
  EXPECT_EQ(tool->readStderr(), "");
}

TEST_F(GnomeRecorder, RefusesWithoutAPointerDevice) {
  auto keyboard = testbed_.addKeyboard(keyboardSpec("trelk gnome keyboard", 21));
  ASSERT_TRUE(keyboard) << testbed_.whyNot();
  auto tool = startTool();
  EXPECT_EQ(tool->wait(), 1);
  EXPECT_TRUE(tool->readUntilEnd().empty());
  std::string err = tool->readStderr();
  // The line that names what is missing, then the one message.
  EXPECT_NE(err.find("pointer"), std::string::npos) << err;
  EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1),
            "trelk-mouse: the system gave no monitor\n")
      << err;
  EXPECT_EQ(mutter_.screenCastSessions(), 1);  // nothing was started for it
}

// Two fingers on a touchpad scroll in the amounts of the shared device
// reader, as under KWin and on X11: several `w` records, each at the
// pointer's position. GNOME scrolls touchpads naturally unless the user says
// otherwise, so fingers moving down scroll up: the amounts are negative.
TEST_F(GnomeRecorder, TouchpadScrollingGivesTheWheelAmounts) {
  auto touchpad = testbed_.addTouchpad(touchpadSpec("trelk gnome touchpad", 25));
  ASSERT_TRUE(touchpad) << testbed_.whyNot();
  ASSERT_TRUE(mutter_.moveTo(320, 240));
  auto tool = startTool();
  ASSERT_TRUE(next(*tool, "s")) << tool->readStderr();
  ASSERT_TRUE(touchpad->twoFingerScroll(0, 10));
  double total = 0;
  int steps = 0;
  while (std::optional<std::string> line = tool->readLine(500ms)) {
    nlohmann::json r = nlohmann::json::parse(*line, nullptr, false);
    if (!r.is_object() || r.value("k", "") != "w") continue;
    expectAt(r, 320, 240);
    total += r["dy"].get<double>();
    ++steps;
  }
  std::printf("[ figures  ] two fingers 10 mm down: %d w records, %.1f in all\n", steps, total);
  EXPECT_GT(steps, 3);
  EXPECT_LT(total, -40);
  tool->closeStdin();
  EXPECT_EQ(tool->wait(), 0);
}

// mutter hands the pointer's input over a window to its client (and the
// client sets a cursor of its own); the tool still sees every move, press
// and release at its position: the buttons come from the devices, the
// positions from the screen cast. The window is a Wayland client's under
// GNOME Shell, whose extension tells where it is.
TEST_F(GnomeRecorder, AClickOverAClientWindowKeepsItsPositions) {
  MutterSession shell(ShellExtension{GNOME_EXTENSION_DIR, GNOME_EXTENSION_UUID});
  REQUIRE_SESSION(shell, "headless gnome-shell");
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 24));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  shell.startClient({"weston-terminal", "--shell=/bin/cat"});
  nlohmann::json window = theWindow(shell);
  ASSERT_FALSE(window.is_null()) << lastLines(shell.log(), 20);
  SCOPED_TRACE(window.dump());
  expectAClickOver(shell, window, *mouse);
}

// The same over an X client's window under GNOME Shell with Xwayland, the
// session a desktop gives: DISPLAY names Xwayland, and still the tool takes
// GNOME's provider (the X11 one refuses under Xwayland), so every record
// comes. The listing has the X window too, with its pid and application.
// xterm reports mouse buttons to its terminal, so the test also sees that
// the click reached the client.
TEST_F(GnomeRecorder, AClickOverAnXwaylandWindowKeepsItsPositions) {
  MutterSession shell(ShellExtension{GNOME_EXTENSION_DIR, GNOME_EXTENSION_UUID}, X11::kXwayland);
  REQUIRE_SESSION(shell, "headless gnome-shell with Xwayland");
  EXPECT_EQ(shell.toolEnvironment()["DISPLAY"], shell.xDisplay());
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 26));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  std::string reports = shell.runtimeDir() + "/xterm-mouse";
  // Button reports on (\e[?1000h), the terminal raw, and what xterm sends
  // written out with its escapes visible.
  pid_t xterm =
      shell.startClient({"xterm", "-e", "sh", "-c",
                         "printf '\\033[?1000h'; stty raw -echo; exec cat -v > " + reports});
  nlohmann::json window = theWindow(shell);
  ASSERT_FALSE(window.is_null()) << lastLines(shell.log(), 20);
  SCOPED_TRACE(window.dump());
  EXPECT_EQ(window["pid"], xterm);
  EXPECT_EQ(window["app"], "XTerm");
  EXPECT_EQ(window["bundle"], "debian-xterm");
  ASSERT_NO_FATAL_FAILURE(expectAClickOver(shell, window, *mouse));
  // Where X has the pointer now. GNOME 48's headless shell at times does
  // not hand the pointer it was given over to Xwayland (X's pointer stays
  // where it was; a Wayland client does get it), and xterm then cannot
  // report the click.
  auto [x, y] = middleOf(window);
  std::string where =
      capture({"xdotool", "getmouselocation", "--shell"}, environment(shell.toolEnvironment()))
          .value_or("");
  std::string there =
      "X=" + std::to_string(int(x + 15)) + "\nY=" + std::to_string(int(y + 5)) + "\n";
  if (where.rfind(there, 0) != 0) {
    std::replace(where.begin(), where.end(), '\n', ' ');
    std::printf("[ figures  ] Xwayland did not follow the pointer (%s): no report from xterm\n",
                where.c_str());
    return;
  }
  // xterm's reports: ESC [ M, then the button plus 32 (a space for the
  // left one, '#' for the release) and the cell.
  std::string seen;
  for (double deadline = monotonicNow() + 5; monotonicNow() < deadline;) {
    seen = readTextFile(reports);
    if (seen.find("^[[M#") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);  // waiting for another process's write
  }
  EXPECT_NE(seen.find("^[[M "), std::string::npos) << seen;
  EXPECT_NE(seen.find("^[[M#"), std::string::npos) << seen;
}

// The parent closes standard input right after the click: the click came
// before the end, so its press and release are written, at the position,
// and the tool ends with status 0. A wheel step after the tool has read the
// end is not.
TEST_F(GnomeRecorder, AClickRightBeforeTheEndIsWritten) {
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 23));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    double x = 200 + 50 * round;
    ASSERT_TRUE(mutter_.moveTo(x, 250));
    auto tool = startTool();
    ASSERT_TRUE(next(*tool, "s")) << tool->readStderr();
    pid_t watcher = standardInputReader(tool->pid(), monotonicNow() + 10);
    ASSERT_GT(watcher, 0);
    ASSERT_TRUE(mouse->click(BTN_LEFT));
    tool->closeStdin();
    // Not a time: a loaded machine may leave the tool's reader waiting for
    // the processor longer than any guess.
    ASSERT_TRUE(waitUntilReadReturned(tool->pid(), watcher, monotonicNow() + 10));
    std::vector<std::string> lines;
    ASSERT_TRUE(mouse->wheel(1));
    for (std::string& l : tool->readUntilEnd()) lines.push_back(std::move(l));
    std::vector<std::string> kinds;
    for (const std::string& line : lines) {
      nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
      ASSERT_TRUE(r.is_object()) << line;
      std::string kind = r.value("k", "");
      kinds.push_back(kind);
      if (kind == "d" || kind == "u") expectAt(r, x, 250);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"d", "u"}));
    EXPECT_EQ(tool->wait(), 0);
  }
}

TEST_F(GnomeRecorder, LeavesNoSessionWhenItEnds) {
  auto mouse = testbed_.addMouse(mouseSpec("trelk gnome mouse", 22));
  ASSERT_TRUE(mouse) << testbed_.whyNot();
  for (bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "SIGTERM" : "standard input's end");
    auto tool = startTool();
    ASSERT_TRUE(next(*tool, "s")) << tool->readStderr();
    EXPECT_EQ(mutter_.screenCastSessions(), 2);
    if (terminate) {
      kill(tool->pid(), SIGTERM);
    } else {
      tool->closeStdin();
    }
    tool->wait();
    std::optional<int> left;
    for (double deadline = monotonicNow() + 5; monotonicNow() < deadline && left != 1;) {
      left = mutter_.screenCastSessions();
    }
    EXPECT_EQ(left, 1);
  }
}

}  // namespace
}  // namespace e2e
