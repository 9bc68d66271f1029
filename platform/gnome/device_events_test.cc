#include "platform/gnome/device_events.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace gnome {
namespace {

using Kind = pointers::PointerEvent::Kind;

pointers::Joined joined(Kind kind, double time, std::uint32_t button = 0, bool pressed = false,
                        double dy = 0) {
  pointers::Joined j;
  j.event.kind = kind;
  j.event.time = time;
  j.event.button = button;
  j.event.pressed = pressed;
  j.event.dy = dy;
  j.at = platform::CGPoint{time, 2 * time};
  return j;
}

TEST(GnomeDeviceEvents, ButtonsAndMovesAsTheMonitorsEvents) {
  // The joined stream in its order, each with the event type it gives:
  // moves are drags while a button is held, the left or right one first.
  struct Case {
    pointers::Joined in;
    std::uint64_t type;
  } cases[] = {
      {joined(Kind::kMotion, 1), platform::kMouseMoved},
      {joined(Kind::kButton, 2, BTN_LEFT, true), platform::kLeftMouseDown},
      {joined(Kind::kMotion, 3), platform::kLeftMouseDragged},
      {joined(Kind::kButton, 4, BTN_LEFT, false), platform::kLeftMouseUp},
      {joined(Kind::kMotion, 5), platform::kMouseMoved},
      {joined(Kind::kButton, 6, BTN_RIGHT, true), platform::kRightMouseDown},
      {joined(Kind::kMotion, 7), platform::kRightMouseDragged},
      {joined(Kind::kButton, 8, BTN_RIGHT, false), platform::kRightMouseUp},
      {joined(Kind::kButton, 9, BTN_MIDDLE, true), platform::kOtherMouseDown},
      {joined(Kind::kMotion, 10), platform::kOtherMouseDragged},
      {joined(Kind::kButton, 11, BTN_LEFT, true), platform::kLeftMouseDown},
      {joined(Kind::kMotion, 12), platform::kLeftMouseDragged},
      {joined(Kind::kButton, 13, BTN_LEFT, false), platform::kLeftMouseUp},
      {joined(Kind::kButton, 14, BTN_MIDDLE, false), platform::kOtherMouseUp},
      {joined(Kind::kMotion, 15), platform::kMouseMoved},
  };
  DeviceEvents events;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.event.time);
    platform::Event e = events.event(c.in);
    EXPECT_EQ(e.type, c.type);
    EXPECT_DOUBLE_EQ(e.timestamp, c.in.event.time);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->x, c.in.event.time);
    EXPECT_EQ(e.location->y, 2 * c.in.event.time);
  }
}

TEST(GnomeDeviceEvents, TheWheelsAmountIsPreciseAndAnEventBeforeAnyPositionHasNone) {
  DeviceEvents events;
  pointers::Joined step = joined(Kind::kScroll, 1, 0, false, 40);
  step.at.reset();
  platform::Event e = events.event(step);
  EXPECT_EQ(e.type, platform::kScrollWheel);
  EXPECT_TRUE(e.hasPreciseScrollingDeltas);
  EXPECT_EQ(e.scrollingDeltaY, -40);  // the record's negation
  EXPECT_FALSE(e.location);           // the monitor's caller places it at the pointer now
}

}  // namespace
}  // namespace gnome
