// The tool's wheel records on a real input stack: the rig's high-resolution
// wheel and touchpad, whose scroll valuators give precise amounts, beside
// the XTest device, whose notches stay whole.
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/input_rig.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

// The tool running on the rig, with the pointer resting at (kX, kY).
class RigScroll : public testing::Test {
 protected:
  static constexpr int kX = 400, kY = 300;

  void SetUp() override {
    REQUIRE_INPUT_RIG(rig);
    ASSERT_TRUE(rig.moveTo(kX, kY));
    sentinel = &rig.mouse();
    startTool();
  }

  virtual void startTool() {
    Tool::Options options;
    options.env["DISPLAY"] = rig.display();
    tool.emplace(options);
    ASSERT_TRUE(tool->readLine()) << "no start record";
  }

  void TearDown() override {
    if (!tool) return;
    tool->closeStdin();
    EXPECT_EQ(tool->wait(), 0);
  }

  // The "dy" of every wheel record the tool writes for what `act` does,
  // told apart from what comes later by a sentinel: a move of the mouse one
  // pixel right and back, whose move record ends the list. Each record must
  // be at the pointer's position.
  std::vector<double> wheelAmounts(const std::function<void()>& act) {
    act();
    sentinel->move(1, 0);
    sentinel->move(-1, 0);
    std::vector<double> amounts;
    for (double deadline = monotonicNow() + 5; monotonicNow() < deadline;) {
      auto line = tool->readLine(500ms);
      if (!line) continue;
      auto r = nlohmann::json::parse(*line);
      if (r["k"] == "m") {
        // The throttle may hold the move back and then write the second.
        if (r["x"] == kX + 1) continue;
        return amounts;
      }
      if (r["k"] != "w") {
        ADD_FAILURE() << "not a wheel record: " << *line;
        continue;
      }
      EXPECT_EQ(r["x"], kX) << *line;
      EXPECT_EQ(r["y"], kY) << *line;
      amounts.push_back(r["dy"].get<double>());
    }
    ADD_FAILURE() << "the sentinel move never came";
    return amounts;
  }

  // A wheel notch on the XTest device, which has no scroll classes.
  void xtestNotch(int button) {
    xcb_connection_t* c = rig.connection();
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), 0, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), 0, XCB_NONE, 0, 0, 0);
    rig.sync();
  }

  // The value of the device's vertical scroll valuator (number 3 on the
  // rig's devices) as X holds it.
  double verticalValue(const std::string& name) {
    auto id = rig.deviceId(name);
    if (!id) return NAN;
    xcb_connection_t* c = rig.connection();
    auto* r = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, *id), nullptr);
    if (!r) return NAN;
    double value = NAN;
    auto info = xcb_input_xi_query_device_infos_iterator(r);
    for (auto cl = xcb_input_xi_device_info_classes_iterator(info.data); cl.rem;
         xcb_input_device_class_next(&cl)) {
      if (cl.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) continue;
      auto* v = reinterpret_cast<xcb_input_valuator_class_t*>(cl.data);
      if (v->number == 3) value = v->value.integral + v->value.frac / 4294967296.0;
    }
    free(r);
    return value;
  }

  InputRig rig;
  Mouse* sentinel = nullptr;  // the mouse that moves the sentinel
  std::optional<Tool> tool;
};

using Amounts = std::vector<double>;

TEST_F(RigScroll, WheelNotchesAreFortyAndHalfNotchesTwentyOnceEach) {
  Mouse& mouse = rig.mouse();
  struct Case {
    const char* what;
    std::function<void()> act;
    Amounts want;
  } cases[] = {
      // First, so that the first half notch after start-up counts too.
      {"two half notches up", [&] { mouse.wheelHiRes(60), mouse.wheelHiRes(60); }, {-20.0, -20.0}},
      {"a notch up", [&] { mouse.wheel(1); }, {-40.0}},
      {"a notch down", [&] { mouse.wheel(-1); }, {40.0}},
      {"two half notches down",
       [&] { mouse.wheelHiRes(-60), mouse.wheelHiRes(-60); },
       {20.0, 20.0}},
      {"three notches down in one frame", [&] { mouse.wheel(-3); }, {120.0}},
      {"sideways", [&] { mouse.hwheel(1), mouse.hwheelHiRes(-60); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wheelAmounts(c.act), c.want);
  }
}

TEST_F(RigScroll, TouchpadAmountsAddUpToWhatTheValuatorMoved) {
  struct Case {
    double dyMm;
    double sign;
  } cases[] = {{12, 1}, {-12, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dyMm);
    double before = verticalValue(rig.touchpad().name());
    Amounts got = wheelAmounts([&] { rig.touchpad().twoFingerScroll(0, c.dyMm); });
    double moved = verticalValue(rig.touchpad().name()) - before;
    ASSERT_GT(std::abs(moved), 120) << "the scroll made no whole notch";
    double sum = 0;
    for (double dy : got) {
      EXPECT_GT(dy * c.sign, 0) << "a step the wrong way";
      EXPECT_LT(std::abs(dy), 40) << "a step as large as a notch";
      sum += dy;
    }
    EXPECT_GT(got.size(), 3u);
    std::printf(
        "[ figures  ] %+.0f mm on the touchpad: the valuator moved %.1f units, %zu wheel "
        "records adding up to %.1f\n",
        c.dyMm, moved, got.size(), sum);
    // Each value is truncated to a unit, each amount rounded to 0.1.
    double slack = 40.0 / 120 + 0.05 * static_cast<double>(got.size());
    EXPECT_NEAR(sum, 40 * moved / 120, slack);
  }
}

TEST_F(RigScroll, XtestNotchesAndPreciseStepsInOneBurstComeOutOnceEach) {
  Mouse& mouse = rig.mouse();
  Amounts got = wheelAmounts([&] {
    mouse.wheelHiRes(60);
    xtestNotch(5);
    mouse.wheelHiRes(60);  // completes a notch: the server makes up button 4
    xtestNotch(4);
    mouse.wheel(-1);
  });
  // The server reads the mouse on a thread of its own, so the two devices'
  // events may interleave either way.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Amounts{-40, -20, -20, 40, 40}));
}

TEST_F(RigScroll, AMousePluggedInWhileTheToolRunsScrollsPrecisely) {
  Mouse* second = rig.addMouse();
  ASSERT_TRUE(second);
  // The server reads each device apart, so only the device that scrolled
  // can tell the end of its scrolling by a move.
  sentinel = second;
  // A device's first value is only a base: the first notch is written
  // whole, from the button the server makes up for it.
  EXPECT_EQ(wheelAmounts([&] { second->wheel(1); }), (Amounts{-40}));
  EXPECT_EQ(wheelAmounts([&] { second->wheel(-1); }), (Amounts{40}));
  EXPECT_EQ(wheelAmounts([&] { second->wheelHiRes(-60), second->wheelHiRes(-60); }),
            (Amounts{20, 20}));
  sentinel = &rig.mouse();
  EXPECT_EQ(wheelAmounts([&] { rig.mouse().wheelHiRes(60); }), (Amounts{-20}))
      << "the first mouse goes on as before";
}

// The tool started where no device scrolls smoothly records only core
// events, and takes the device events into the same stream once one comes.
class RigScrollWithoutScrollingDevices : public RigScroll {
 protected:
  void startTool() override {
    ASSERT_TRUE(rig.unplug(rig.mouse()));
    ASSERT_TRUE(rig.unplug(rig.touchpad()));
    RigScroll::startTool();
  }
};

TEST_F(RigScrollWithoutScrollingDevices, TheFirstMousePluggedInScrollsPrecisely) {
  Mouse* mouse = rig.addMouse();
  ASSERT_TRUE(mouse);
  sentinel = mouse;
  EXPECT_EQ(wheelAmounts([&] { xtestNotch(5); }), (Amounts{40})) << "XTest's notch";
  EXPECT_EQ(wheelAmounts([&] { mouse->wheel(-1); }), (Amounts{40}));
  EXPECT_EQ(wheelAmounts([&] { mouse->wheelHiRes(60), mouse->wheelHiRes(60); }),
            (Amounts{-20, -20}));
  EXPECT_EQ(wheelAmounts([&] { xtestNotch(4); }), (Amounts{-40})) << "XTest's notch";
}

// The pointer mapping applies to buttons, the XTest device's wheel buttons
// among them, and not to scroll valuators, which the server hands to
// smooth-scrolling clients unmapped.
TEST_F(RigScroll, ALeftHandedReversedMappingAppliesToButtonsNotToValuators) {
  xcb_connection_t* c = rig.connection();
  auto* current = xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr);
  ASSERT_TRUE(current);
  std::vector<uint8_t> map(
      xcb_get_pointer_mapping_map(current),
      xcb_get_pointer_mapping_map(current) + xcb_get_pointer_mapping_map_length(current));
  free(current);
  ASSERT_GE(map.size(), 5u);
  map[0] = 3, map[2] = 1, map[3] = 5, map[4] = 4;
  auto* set = xcb_set_pointer_mapping_reply(
      c, xcb_set_pointer_mapping(c, static_cast<uint8_t>(map.size()), map.data()), nullptr);
  ASSERT_TRUE(set && set->status == XCB_MAPPING_STATUS_SUCCESS);
  free(set);

  EXPECT_EQ(wheelAmounts([&] { xtestNotch(4); }), (Amounts{40})) << "XTest's notch up is reversed";
  EXPECT_EQ(wheelAmounts([&] { rig.mouse().wheel(1); }), (Amounts{-40}));
  EXPECT_EQ(wheelAmounts([&] { rig.mouse().wheelHiRes(-60); }), (Amounts{20}));

  ASSERT_TRUE(rig.mouse().click(BTN_LEFT));
  auto line = tool->readLine();
  ASSERT_TRUE(line);
  auto r = nlohmann::json::parse(*line);
  EXPECT_EQ(r["k"], "d") << *line;
  EXPECT_EQ(r["b"], 2) << "the left button acts as the right one: " << *line;
}

}  // namespace
}  // namespace e2e
