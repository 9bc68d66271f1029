#include "platform/gnome/pointer_settings.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace gnome {
namespace {

using pointers::Button;
using pointers::DeviceKind;

// What the left button and a notch down come out as, for each kind of
// device under each combination of the settings.
TEST(GnomePointerSettings, EachKindFollowsItsSchema) {
  constexpr auto kMouse = TouchpadHandedness::kMouse;
  constexpr auto kLeft = TouchpadHandedness::kLeft;
  constexpr auto kRight = TouchpadHandedness::kRight;
  struct Case {
    const char* what;
    DeviceKind kind;
    PointerSettings settings;
    Button left;   // what BTN_LEFT comes out as
    double notch;  // what a notch down (40.0) comes out as
  } cases[] = {
      {"mouse, defaults", DeviceKind::kMouse, {}, Button::kLeft, 40},
      {"mouse, left-handed", DeviceKind::kMouse, {.mouseLeftHanded = true}, Button::kRight, 40},
      {"mouse, natural", DeviceKind::kMouse, {.mouseNaturalScroll = true}, Button::kLeft, -40},
      {"mouse, the touchpad's keys",
       DeviceKind::kMouse,
       {.touchpadLeftHanded = kLeft, .touchpadNaturalScroll = true},
       Button::kLeft,
       40},
      {"trackball, mouse's keys",
       DeviceKind::kTrackball,
       {.mouseLeftHanded = true, .mouseNaturalScroll = true},
       Button::kRight,
       -40},
      {"trackball, the touchpad's keys",
       DeviceKind::kTrackball,
       {.touchpadLeftHanded = kLeft},
       Button::kLeft,
       40},
      {"pointing stick, mouse's keys",
       DeviceKind::kPointingStick,
       {.mouseLeftHanded = true, .mouseNaturalScroll = true},
       Button::kRight,
       -40},
      // The touchpad scrolls naturally by default, and its handedness
      // follows the mouse's unless it is set.
      {"touchpad, defaults", DeviceKind::kTouchpad, {}, Button::kLeft, -40},
      {"touchpad follows a left-handed mouse",
       DeviceKind::kTouchpad,
       {.mouseLeftHanded = true, .touchpadLeftHanded = kMouse},
       Button::kRight,
       -40},
      {"touchpad right-handed under a left-handed mouse",
       DeviceKind::kTouchpad,
       {.mouseLeftHanded = true, .touchpadLeftHanded = kRight},
       Button::kLeft,
       -40},
      {"touchpad left-handed under a right-handed mouse",
       DeviceKind::kTouchpad,
       {.touchpadLeftHanded = kLeft},
       Button::kRight,
       -40},
      {"touchpad, natural off, the mouse's on",
       DeviceKind::kTouchpad,
       {.mouseNaturalScroll = true, .touchpadNaturalScroll = false},
       Button::kLeft,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pointers::DeviceSettings s = deviceSettings(c.kind, c.settings);
    EXPECT_EQ(pointers::buttonKind(BTN_LEFT, s), c.left);
    EXPECT_EQ(pointers::buttonKind(BTN_RIGHT, s),
              c.left == Button::kLeft ? Button::kRight : Button::kLeft);
    EXPECT_DOUBLE_EQ(pointers::userAmount(40, s), c.notch);
  }
}

// Tapping is a touchpad's alone; the mouse's keys do not touch it.
TEST(GnomePointerSettings, TappingFollowsTheTouchpadsKeys) {
  struct Case {
    const char* what;
    DeviceKind kind;
    PointerSettings settings;
    bool tapToClick, leftMiddleRight;
  } cases[] = {
      {"touchpad, defaults", DeviceKind::kTouchpad, {}, false, false},
      {"touchpad, tap-to-click", DeviceKind::kTouchpad, {.touchpadTapToClick = true}, true, false},
      {"touchpad, lmr",
       DeviceKind::kTouchpad,
       {.touchpadTapToClick = true, .touchpadTapLeftMiddleRight = true},
       true,
       true},
      {"mouse, the touchpad's tapping",
       DeviceKind::kMouse,
       {.touchpadTapToClick = true, .touchpadTapLeftMiddleRight = true},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pointers::DeviceSettings s = deviceSettings(c.kind, c.settings);
    EXPECT_EQ(s.tapToClick, c.tapToClick);
    EXPECT_EQ(s.tapLeftMiddleRight, c.leftMiddleRight);
  }
}

// send-events is a touchpad's alone.
TEST(GnomePointerSettings, OnlyATouchpadIsSwitchedOff) {
  PointerSettings off{.touchpadEnabled = false};
  PointerSettings external{.touchpadDisabledOnExternalMouse = true};
  EXPECT_FALSE(deviceSettings(DeviceKind::kTouchpad, off).enabled);
  EXPECT_TRUE(deviceSettings(DeviceKind::kTouchpad, external).enabled);
  EXPECT_TRUE(deviceSettings(DeviceKind::kTouchpad, external).disabledOnExternalMouse);
  EXPECT_TRUE(deviceSettings(DeviceKind::kTouchpad, {}).enabled);
  EXPECT_FALSE(deviceSettings(DeviceKind::kTouchpad, {}).disabledOnExternalMouse);
  for (DeviceKind kind : {DeviceKind::kMouse, DeviceKind::kTrackball, DeviceKind::kPointingStick}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_TRUE(deviceSettings(kind, off).enabled);
    EXPECT_FALSE(deviceSettings(kind, external).disabledOnExternalMouse);
  }
}

TEST(GnomePointerSettings, TouchpadHandednessValues) {
  EXPECT_EQ(touchpadHandedness("left"), TouchpadHandedness::kLeft);
  EXPECT_EQ(touchpadHandedness("right"), TouchpadHandedness::kRight);
  EXPECT_EQ(touchpadHandedness("mouse"), TouchpadHandedness::kMouse);
  EXPECT_EQ(touchpadHandedness("sideways"), TouchpadHandedness::kMouse);
  EXPECT_EQ(touchpadHandedness(nullptr), TouchpadHandedness::kMouse);
}

}  // namespace
}  // namespace gnome
