// The tool on KDE Plasma's Wayland session: a headless KWin whose pointer the
// tests move through fake input, and emulated devices beside it that the
// tool reads for buttons and wheel. Checks the records, the refusals, the
// script's clean-up and --windows.
#include <linux/input.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/input_testbed.h"
#include "tests/kwin_session.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

using nlohmann::json;

// The children of a process (the tool's guard).
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

// The tool's environment on that session, in that testbed.
std::map<std::string, std::string> toolEnvironment(const KWinSession& kwin,
                                                   const InputTestbed& testbed) {
  std::map<std::string, std::string> env = kwin.toolEnvironment();
  for (auto& [k, v] : environmentChanges(testbed.preloadEnvironment())) env[k] = v;
#ifdef TRELK_SANITIZED
  // umockdev's libraries come before the sanitizer's runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
  return env;
}

class KWinTool : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed_.ok()) << testbed_.whyNot();
    REQUIRE_KWIN(kwin_);
    mouse_ = testbed_.addMouse(mouseSpec("trelk kwin mouse", 10));
    touchpad_ = testbed_.addTouchpad(touchpadSpec("trelk kwin touchpad", 11));
    keyboard_ = testbed_.addKeyboard(keyboardSpec("trelk kwin keyboard", 12));
    ASSERT_TRUE(mouse_ && touchpad_ && keyboard_) << testbed_.whyNot();
  }

  std::unique_ptr<Tool> start(std::vector<std::string> args = {}) {
    Tool::Options options;
    options.args = std::move(args);
    options.env = toolEnvironment(kwin_, testbed_);
    return std::make_unique<Tool>(options);
  }

  // Starts the recorder and reads its start record.
  std::unique_ptr<Tool> startRecorder(json* startRecord = nullptr) {
    auto tool = start();
    std::optional<std::string> line = tool->readLine(10s);
    EXPECT_TRUE(line) << "no start record; standard error: " << tool->readStderr()
                      << "\nKWin's log:" << lastLines(kwin_.log(), 15);
    if (line && startRecord) *startRecord = json::parse(*line);
    return tool;
  }

  // The next record of the tool, parsed, or null when none comes.
  json next(Tool& tool, std::chrono::milliseconds timeout = 3s) {
    std::optional<std::string> line = tool.readLine(timeout);
    if (!line) return nullptr;
    return json::parse(*line, nullptr, false);
  }

  // The next record of that kind, skipping others.
  json nextOf(Tool& tool, const std::string& kind) {
    for (;;) {
      json r = next(tool);
      if (r.is_null() || r.value("k", "") == kind) return r;
    }
  }

  InputTestbed testbed_;
  KWinSession kwin_;
  std::unique_ptr<Mouse> mouse_;
  std::unique_ptr<Touchpad> touchpad_;
  std::unique_ptr<Keyboard> keyboard_;
};

TEST_F(KWinTool, StartsAtTheCompositorsPositionAndWritesItsMoves) {
  kwin_.moveTo(300, 200);
  json s;
  auto tool = startRecorder(&s);
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["k"], "s");
  EXPECT_EQ(s["x"], 300.0);
  EXPECT_EQ(s["y"], 200.0);
  struct Point {
    double x, y;
  };
  for (Point p : {Point{10, 20}, Point{1279, 719}, Point{640, 360}, Point{0, 0}}) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    std::this_thread::sleep_for(30ms);  // beyond the throttle's 1/60 s
    kwin_.moveTo(p.x, p.y);
    json m = next(*tool);
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["k"], "m");
    EXPECT_EQ(m["x"], p.x);
    EXPECT_EQ(m["y"], p.y);
  }
  // A burst: throttled, the newest position kept.
  for (int i = 1; i <= 20; ++i) kwin_.moveToNoSync(100 + i, 100);
  kwin_.sync();
  json last;
  for (json r; !(r = next(*tool, 300ms)).is_null();) last = r;
  ASSERT_TRUE(last.is_object());
  EXPECT_EQ(last["x"], 120.0);
}

TEST_F(KWinTool, ButtonsAndWheelCarryTheMovesPosition) {
  auto tool = startRecorder();
  kwin_.moveTo(400, 300);
  ASSERT_EQ(nextOf(*tool, "m")["x"], 400.0);
  struct Case {
    const char* what;
    std::function<bool(Mouse&)> write;
    std::string kind;
    std::optional<int> b;
    std::optional<double> dy;
  };
  Case cases[] = {
      {"left press", [](Mouse& m) { return m.button(BTN_LEFT, true); }, "d", {}, {}},
      {"left release", [](Mouse& m) { return m.button(BTN_LEFT, false); }, "u", {}, {}},
      {"right press", [](Mouse& m) { return m.button(BTN_RIGHT, true); }, "d", 2, {}},
      {"right release", [](Mouse& m) { return m.button(BTN_RIGHT, false); }, "u", 2, {}},
      {"notch down", [](Mouse& m) { return m.wheel(-1); }, "w", {}, 40.0},
      {"notch up", [](Mouse& m) { return m.wheel(1); }, "w", {}, -40.0},
      {"half a notch down", [](Mouse& m) { return m.wheelHiRes(-60); }, "w", {}, 20.0},
      {"the other half", [](Mouse& m) { return m.wheelHiRes(-60); }, "w", {}, 20.0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::this_thread::sleep_for(40ms);  // libinput holds back a release within ~25 ms
    ASSERT_TRUE(c.write(*mouse_));
    json r = next(*tool);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["k"], c.kind);
    EXPECT_EQ(r["x"], 400.0);
    EXPECT_EQ(r["y"], 300.0);
    if (c.b) {
      EXPECT_EQ(r["b"], *c.b);
    } else {
      EXPECT_FALSE(r.contains("b"));
    }
    if (c.dy) {
      EXPECT_EQ(r["dy"], *c.dy);
    }
  }
  // The middle button and sideways scrolling write nothing.
  ASSERT_TRUE(mouse_->button(BTN_MIDDLE, true));
  ASSERT_TRUE(mouse_->hwheel(1));
  ASSERT_TRUE(mouse_->button(BTN_MIDDLE, false));
  EXPECT_TRUE(next(*tool, 300ms).is_null());
}

TEST_F(KWinTool, APressRightAfterAMoveCarriesTheNewPosition) {
  auto tool = startRecorder();
  double lastTime = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    double x = 200 + round * 50, y = 150 + round * 20;
    std::this_thread::sleep_for(60ms);
    // As a hand moves and clicks: the devices' motion, KWin's new position
    // (KWin has taken it when moveTo returns; its word to the tool is still
    // on the way) and, at once, the press.
    ASSERT_TRUE(mouse_->move(6, 4));
    kwin_.moveTo(x, y);
    ASSERT_TRUE(mouse_->button(BTN_LEFT, true));
    json d;
    for (;;) {
      d = next(*tool);
      if (d.is_null()) break;
      // In time order: the move is stamped with the motion's own time.
      EXPECT_GE(d["t"].get<double>(), lastTime) << d.dump();
      lastTime = d["t"].get<double>();
      if (d["k"] == "d") break;
    }
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["x"], x);
    EXPECT_EQ(d["y"], y);
    std::this_thread::sleep_for(40ms);
    ASSERT_TRUE(mouse_->button(BTN_LEFT, false));
    json u = nextOf(*tool, "u");
    ASSERT_EQ(u["x"], x);
    lastTime = u["t"].get<double>();
  }
}

TEST_F(KWinTool, TouchpadScrollingAndAMousePluggedInWhileRecording) {
  auto tool = startRecorder();
  ASSERT_TRUE(touchpad_->twoFingerScroll(0, 10));
  double total = 0;
  int steps = 0;
  for (json r; !(r = next(*tool, 500ms)).is_null();) {
    if (r["k"] != "w") continue;
    total += r["dy"].get<double>();
    ++steps;
  }
  std::printf("[ figures  ] two fingers 10 mm down: %d w records, %.1f in all\n", steps, total);
  EXPECT_GT(steps, 3);
  EXPECT_GT(total, 40);

  auto added = testbed_.addMouse(mouseSpec("trelk kwin mouse 13", 13), true);
  ASSERT_TRUE(added);
  std::this_thread::sleep_for(300ms);  // the tool takes the device
  ASSERT_TRUE(added->button(BTN_RIGHT, true));
  json d = nextOf(*tool, "d");
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["b"], 2);
}

TEST_F(KWinTool, NeverOpensTheKeyboard) {
  auto tool = startRecorder();
  std::set<std::string> files = openDescriptorTargets(tool->pid());
  EXPECT_TRUE(files.count(mouse_->pty()));
  EXPECT_TRUE(files.count(touchpad_->pty()));
  EXPECT_FALSE(files.count(keyboard_->pty())) << "the keyboard's node is open";
}

TEST_F(KWinTool, TheScriptIsUnloadedWhenTheToolEndsHoweverItEnds) {
  struct Case {
    const char* how;
    std::function<void(Tool&)> end;
  } cases[] = {
      {"standard input's end", [](Tool& t) { t.closeStdin(); }},
      {"SIGTERM", [](Tool& t) { kill(t.pid(), SIGTERM); }},
      {"SIGKILL", [](Tool& t) { kill(t.pid(), SIGKILL); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto tool = startRecorder();
    std::string plugin = "trelk-mouse-" + std::to_string(tool->pid());
    EXPECT_EQ(kwin_.isScriptLoaded(plugin), true);
    c.end(*tool);
    tool->wait();
    std::optional<bool> loaded;
    for (double deadline = monotonicNow() + 3; monotonicNow() < deadline;) {
      loaded = kwin_.isScriptLoaded(plugin);
      if (loaded == false) break;
      std::this_thread::sleep_for(20ms);  // waiting for the guard
    }
    EXPECT_EQ(loaded, false);
  }
}

TEST_F(KWinTool, EndsWhenKWinLeavesTheBus) {
  auto tool = startRecorder();
  kill(kwin_.pid(), SIGKILL);
  EXPECT_EQ(tool->wait(5s), 0);
}

TEST_F(KWinTool, TheNextToolUnloadsTheScriptOfOneKilledWithItsGuard) {
  auto first = startRecorder();
  std::string plugin = "trelk-mouse-" + std::to_string(first->pid());
  std::vector<pid_t> guards = childrenOf(first->pid());
  ASSERT_EQ(guards.size(), 1u);
  kill(guards[0], SIGKILL);
  kill(first->pid(), SIGKILL);
  first->wait();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(kwin_.isScriptLoaded(plugin), true);
  auto second = startRecorder();
  EXPECT_EQ(kwin_.isScriptLoaded(plugin), false);
}

TEST_F(KWinTool, RefusesWithTheMissingPartNamed) {
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<void()> after;
    const char* hint;
  } cases[] = {
      {"a compositor that does not answer", [this] { kill(kwin_.pid(), SIGSTOP); },
       [this] { kill(kwin_.pid(), SIGCONT); }, "KWin did not run the tool's script"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    auto tool = start();
    std::optional<int> status = tool->wait(15s);
    std::string err = tool->readStderr();
    c.after();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(tool->readUntilEnd(1s).empty());
    EXPECT_NE(err.find(c.hint), std::string::npos) << err;
    EXPECT_GE(err.size(), std::string("trelk-mouse: the system gave no monitor\n").size());
    EXPECT_EQ(err.substr(err.size() - 40), "trelk-mouse: the system gave no monitor\n") << err;
  }
}

TEST(KWinToolDevices, RefusesWithoutAPointerDevice) {
  InputTestbed testbed;
  ASSERT_TRUE(testbed.ok()) << testbed.whyNot();
  KWinSession kwin;
  REQUIRE_KWIN(kwin);
  auto keyboard = testbed.addKeyboard(keyboardSpec("trelk kwin keyboard", 12));
  ASSERT_TRUE(keyboard);
  Tool::Options options;
  options.env = toolEnvironment(kwin, testbed);
  Tool tool(options);
  EXPECT_EQ(tool.wait(10s), 1);
  EXPECT_TRUE(tool.readUntilEnd(1s).empty());
  std::string err = tool.readStderr();
  EXPECT_NE(err.find("no pointer device was found"), std::string::npos) << err;
  EXPECT_NE(err.find("\ntrelk-mouse: the system gave no monitor\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// KWin's own view of the windows of these processes, asked of a script:
// pid to frame, minimised, desktop, and its place in the stacking order.
struct KWinWindow {
  double x = 0, y = 0, w = 0, h = 0;
  bool minimized = false;
  int stack = -1;
};

std::map<pid_t, KWinWindow> kwinWindows(KWinSession& kwin) {
  std::map<pid_t, KWinWindow> out;
  std::optional<std::string> line = kwin.runScript(
      "trelk-tests-windows",
      "var all = workspace.clientList ? workspace.clientList() : workspace.windowList();\n"
      "var out = [];\n"
      "for (var i = 0; i < all.length; ++i) {\n"
      "  var g = all[i].frameGeometry;\n"
      "  out.push({pid: all[i].pid, x: g.x, y: g.y, w: g.width, h: g.height,\n"
      "            minimized: all[i].minimized, stack: all[i].stackingOrder});\n"
      "}\n"
      "print('trelk windows ' + JSON.stringify(out));\n",
      "trelk windows ");
  kwin.unloadScript("trelk-tests-windows");
  if (!line) return out;
  json all = json::parse(line->substr(line->find("trelk windows ") + 14), nullptr, false);
  if (!all.is_array()) return out;
  for (const json& w : all) {
    out[w["pid"].get<pid_t>()] = {w["x"], w["y"], w["w"], w["h"], w["minimized"], w["stack"]};
  }
  return out;
}

// Runs a script on the window of that process: `action` is script text on `c`.
bool onWindowOf(KWinSession& kwin, pid_t pid, const std::string& action) {
  static int n = 0;
  std::string name = "trelk-tests-act-" + std::to_string(++n);
  std::string marker = "trelk acted " + std::to_string(n);
  bool ran = kwin.runScript(name,
                            "var all = workspace.clientList ? workspace.clientList() : "
                            "workspace.windowList();\n"
                            "for (var i = 0; i < all.length; ++i) {\n"
                            "  var c = all[i];\n"
                            "  if (c.pid == " +
                                std::to_string(pid) + ") { " + action +
                                " }\n"
                                "}\n"
                                "print('" +
                                marker + "');\n",
                            marker)
                 .has_value();
  kwin.unloadScript(name);
  return ran;
}

TEST(KWinListing, NormalWindowsWithTheirPlaceAndWhetherTheyShow) {
  KWinSession kwin;
  REQUIRE_KWIN(kwin);
  std::vector<pid_t> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(kwin.startClient({"weston-terminal"}));
  std::map<pid_t, KWinWindow> windows;
  for (double deadline = monotonicNow() + 15; monotonicNow() < deadline;) {
    windows = kwinWindows(kwin);
    if (windows.size() >= 3) break;
    std::this_thread::sleep_for(100ms);  // waiting for the clients to map their windows
  }
  ASSERT_EQ(windows.size(), 3u) << lastLines(kwin.log(), 10);
  pid_t minimised = clients[0], elsewhere = clients[1], raised = clients[2];
  ASSERT_TRUE(onWindowOf(kwin, minimised, "c.minimized = true;"));
  // Plasma 5 counts its desktops; Plasma 6 has desktop objects.
  ASSERT_TRUE(kwin.runScript("trelk-tests-desktops",
                             "if (typeof workspace.desktops === 'number') workspace.desktops = 2;\n"
                             "else workspace.createDesktop(1, 'two');\n"
                             "print('trelk two');\n",
                             "trelk two"));
  kwin.unloadScript("trelk-tests-desktops");
  ASSERT_TRUE(onWindowOf(kwin, elsewhere,
                         "if (typeof workspace.desktops === 'number') c.desktop = 2;\n"
                         "else c.desktops = [workspace.desktops[1]];"));
  ASSERT_TRUE(onWindowOf(kwin, raised,
                         "if (workspace.activeWindow !== undefined) workspace.activeWindow = c;\n"
                         "else workspace.activeClient = c;"));
  windows = kwinWindows(kwin);

  Tool::Options options;
  options.args = {"--windows"};
  options.env = kwin.toolEnvironment();
  Tool tool(options);
  std::optional<std::string> line = tool.readLine(10s);
  ASSERT_TRUE(line) << tool.readStderr();
  EXPECT_EQ(tool.wait(), 0);
  json list = json::parse(*line);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u) << *line;
  std::map<pid_t, json> byPid;
  std::set<std::int64_t> ids;
  for (const json& w : list) {
    byPid[w["pid"].get<pid_t>()] = w;
    ids.insert(w["id"].get<std::int64_t>());
  }
  EXPECT_EQ(ids.size(), 3u);
  for (pid_t pid : clients) {
    SCOPED_TRACE(pid);
    ASSERT_TRUE(byPid.count(pid));
    const json& w = byPid[pid];
    EXPECT_EQ(w["x"], windows[pid].x);
    EXPECT_EQ(w["y"], windows[pid].y);
    EXPECT_EQ(w["w"], windows[pid].w);
    EXPECT_EQ(w["h"], windows[pid].h);
    EXPECT_EQ(w["on"], pid == raised) << w.dump();
    EXPECT_EQ(w["bundle"], "org.freedesktop.weston.wayland-terminal");
  }
  // The raised window is the frontmost.
  EXPECT_LT(byPid[raised]["z"], byPid[minimised]["z"]);
  EXPECT_LT(byPid[raised]["z"], byPid[elsewhere]["z"]);
  EXPECT_EQ(byPid[raised]["z"], 0);

  // The same window keeps its id from one listing to the next.
  Tool again(options);
  std::optional<std::string> second = again.readLine(10s);
  ASSERT_TRUE(second);
  std::set<std::int64_t> idsAgain;
  for (const json& w : json::parse(*second)) idsAgain.insert(w["id"].get<std::int64_t>());
  EXPECT_EQ(idsAgain, ids);
  // Nothing of the listing stays in KWin.
  EXPECT_EQ(kwin.isScriptLoaded("trelk-mouse-" + std::to_string(tool.pid())), false);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST(KWinListing, AKWinThatDoesNotAnswerGivesAnEmptyListInTime) {
  KWinSession kwin;
  REQUIRE_KWIN(kwin);
  kill(kwin.pid(), SIGSTOP);
  Tool::Options options;
  options.args = {"--windows"};
  options.env = kwin.toolEnvironment();
  double start = monotonicNow();
  Tool tool(options);
  std::optional<std::string> line = tool.readLine(10s);
  std::optional<int> status = tool.wait();
  double took = monotonicNow() - start;
  kill(kwin.pid(), SIGCONT);
  EXPECT_EQ(line, "[]");
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 4.0);
}

}  // namespace
}  // namespace e2e
