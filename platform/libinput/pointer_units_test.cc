#include "platform/libinput/pointer_units.h"

#include <linux/input-event-codes.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pointers {
namespace {

TEST(PointerUnits, WheelNotchesAndHalvesInTheToolsUnits) {
  struct Case {
    double v120, dy;
  } cases[] = {{120, 40.0}, {-120, -40.0}, {60, 20.0}, {-60, -20.0},
               {240, 80.0}, {15, 5.0},     {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v120);
    EXPECT_DOUBLE_EQ(wheelAmount(c.v120), c.dy);
  }
}

TEST(PointerUnits, FifteenFingerUnitsAreOneNotch) {
  EXPECT_DOUBLE_EQ(fingerAmount(15), 40.0);
  EXPECT_DOUBLE_EQ(fingerAmount(-7.5), -20.0);
  EXPECT_DOUBLE_EQ(fingerAmount(3), 8.0);
}

TEST(PointerUnits, UserSettingsTurnAndScaleTheAmount) {
  struct Case {
    DeviceSettings settings;
    double dy, want;
  } cases[] = {
      {{}, 40, 40},
      {{.naturalScroll = true}, 40, -40},
      {{.naturalScroll = true}, -20, 20},
      {{.scrollFactor = 0.5}, 40, 20},
      {{.naturalScroll = true, .scrollFactor = 2}, 40, -80},
      // A factor that cannot be meant counts as none.
      {{.scrollFactor = 0}, 40, 40},
      {{.scrollFactor = -3}, 40, 40},
      {{.scrollFactor = std::numeric_limits<double>::quiet_NaN()}, 40, 40},
      {{.scrollFactor = std::numeric_limits<double>::infinity()}, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.settings.naturalScroll << " " << c.settings.scrollFactor << " " << c.dy);
    EXPECT_DOUBLE_EQ(userAmount(c.dy, c.settings), c.want);
  }
}

TEST(PointerUnits, LeftHandedSwapsLeftAndRightOnly) {
  DeviceSettings right, left{.leftHanded = true};
  EXPECT_EQ(buttonKind(BTN_LEFT, right), Button::kLeft);
  EXPECT_EQ(buttonKind(BTN_RIGHT, right), Button::kRight);
  EXPECT_EQ(buttonKind(BTN_LEFT, left), Button::kRight);
  EXPECT_EQ(buttonKind(BTN_RIGHT, left), Button::kLeft);
  for (int code : {BTN_MIDDLE, BTN_SIDE, BTN_EXTRA, BTN_FORWARD, BTN_BACK, 0}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(buttonKind(static_cast<std::uint32_t>(code), right));
    EXPECT_FALSE(buttonKind(static_cast<std::uint32_t>(code), left));
  }
}

}  // namespace
}  // namespace pointers
