// When records reach the parent on a real Xorg whose mouse is an emulated
// evdev device: input that no client sends, as when a hand moves a mouse.
// Each record is timed from the write into the device to its line at the
// parent, with no window manager, under openbox with the pointer over the
// root, and over an xterm.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/input_rig.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

// Generous for a shared machine: a record that waits for other traffic
// waits seconds, or for ever.
constexpr double kPromptSeconds = 0.25;

enum class Scene { kBare, kRootUnderOpenbox, kXtermUnderOpenbox };

const char* name(Scene s) {
  switch (s) {
    case Scene::kBare:
      return "no window manager";
    case Scene::kRootUnderOpenbox:
      return "openbox, over the root";
    case Scene::kXtermUnderOpenbox:
      return "openbox, over an xterm";
  }
  return "";
}

class RigDelivery : public ::testing::TestWithParam<Scene> {
 protected:
  void SetUp() override {
    REQUIRE_INPUT_RIG(rig);
    if (GetParam() != Scene::kBare) {
      ASSERT_TRUE(rig.startWindowManager());
    }
    x = 700;
    y = 500;
    if (GetParam() == Scene::kXtermUnderOpenbox) {
      auto xterm = rig.startXterm(100, 100);
      ASSERT_TRUE(xterm);
      x = xterm->x + xterm->width / 2;
      y = xterm->y + xterm->height / 2;
    }
    ASSERT_TRUE(rig.moveTo(x, y));
    Tool::Options o;
    o.env["DISPLAY"] = rig.display();
    tool = std::make_unique<Tool>(o);
    ASSERT_TRUE(tool->readLine());
  }

  // The next line within the bound, with the time it took since `written`.
  std::optional<std::string> next(double written, double* latency) {
    std::optional<std::string> line = tool->readLine(3s);
    *latency = monotonicNow() - written;
    return line;
  }

  InputRig rig;
  std::unique_ptr<Tool> tool;
  int x = 0, y = 0;
};

void rest() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

std::string at(const char* kind, int x, int y, const char* extra = "") {
  char text[96];
  std::snprintf(text, sizeof text, R"("k":"%s","x":%d.0,"y":%d.0%s})", kind, x, y, extra);
  return text;
}

TEST_P(RigDelivery, EachRecordArrivesAtOnce) {
  struct Case {
    const char* name;
    bool (*inject)(Mouse&);
    const char* kind;
    const char* extra;
  };
  const Case cases[] = {
      {"left press", [](Mouse& m) { return m.button(BTN_LEFT, true); }, "d", ""},
      {"left release", [](Mouse& m) { return m.button(BTN_LEFT, false); }, "u", ""},
      {"right press", [](Mouse& m) { return m.button(BTN_RIGHT, true); }, "d", R"(,"b":2)"},
      {"right release", [](Mouse& m) { return m.button(BTN_RIGHT, false); }, "u", R"(,"b":2)"},
      {"notch down", [](Mouse& m) { return m.wheel(-1); }, "w", R"(,"dy":40.0)"},
      {"notch up", [](Mouse& m) { return m.wheel(1); }, "w", R"(,"dy":-40.0)"},
  };
  std::vector<double> latencies;
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Over openbox's root a right press opens its menu, whose items a later
      // click could choose.
      bool right = std::string(c.extra) == R"(,"b":2)";
      if (right && GetParam() == Scene::kRootUnderOpenbox) continue;
      rest();
      ASSERT_TRUE(c.inject(rig.mouse()));
      double latency = 0;
      std::optional<std::string> line = next(rig.mouse().lastWrite(), &latency);
      ASSERT_TRUE(line) << "held back";
      EXPECT_NE(line->find(at(c.kind, x, y, c.extra)), std::string::npos) << *line;
      EXPECT_LT(latency, kPromptSeconds) << "waited for other traffic";
      latencies.push_back(latency);
    }
    // A move, then back, so that the clicks stay over the same place.
    for (int dx : {7, -7}) {
      SCOPED_TRACE("move");
      rest();
      ASSERT_TRUE(rig.mouse().move(dx, 0));
      double latency = 0;
      std::optional<std::string> line = next(rig.mouse().lastWrite(), &latency);
      ASSERT_TRUE(line) << "held back";
      EXPECT_NE(line->find(at("m", dx > 0 ? x + dx : x, y)), std::string::npos) << *line;
      EXPECT_LT(latency, kPromptSeconds) << "waited for other traffic";
      latencies.push_back(latency);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("[ figures  ] rig, %s: device write to line, median %.2f ms, max %.2f ms (n=%zu)\n",
              name(GetParam()), latencies[latencies.size() / 2] * 1e3, latencies.back() * 1e3,
              latencies.size());
}

TEST_P(RigDelivery, MovesApartGiveOneRecordEach) {
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(rig.mouse().move(3, 2));
    double latency = 0;
    std::optional<std::string> line = next(rig.mouse().lastWrite(), &latency);
    ASSERT_TRUE(line) << "held back";
    EXPECT_NE(line->find(at("m", x + 3 * i, y + 2 * i)), std::string::npos) << *line;
    EXPECT_LT(latency, kPromptSeconds);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, RigDelivery,
                         ::testing::Values(Scene::kBare, Scene::kRootUnderOpenbox,
                                           Scene::kXtermUnderOpenbox),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           switch (info.param) {
                             case Scene::kBare:
                               return std::string("NoWindowManager");
                             case Scene::kRootUnderOpenbox:
                               return std::string("RootUnderOpenbox");
                             case Scene::kXtermUnderOpenbox:
                               return std::string("XtermUnderOpenbox");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace e2e
