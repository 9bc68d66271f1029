#include "platform/kwin/press_join.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace kwin {
namespace {

using pointers::PointerEvent;

PointerEvent press(double time) {
  PointerEvent e;
  e.kind = PointerEvent::Kind::kButton;
  e.time = time;
  e.button = BTN_LEFT;
  e.pressed = true;
  return e;
}

PointerEvent scroll(double time, double dy) {
  PointerEvent e;
  e.kind = PointerEvent::Kind::kScroll;
  e.time = time;
  e.dy = dy;
  return e;
}

TEST(PressJoin, APressWithNoMotionBeforeItIsDueAtOnce) {
  PressJoin join;
  std::vector<PointerEvent> due;
  join.offer(press(1.0), 1.0002, due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_FALSE(join.deadline());
}

TEST(PressJoin, APressAfterAMotionWaitsForItsPosition) {
  PressJoin join;
  std::vector<PointerEvent> due;
  join.motion(1.000);
  join.offer(press(1.001), 1.0012, due);
  EXPECT_TRUE(due.empty());
  ASSERT_TRUE(join.deadline());
  EXPECT_DOUBLE_EQ(*join.deadline(), 1.0012 + PressJoin::kWait);
  // The position comes: its move carries the motion's time, before the press.
  double moveTime = join.position(1.0015, due);
  EXPECT_DOUBLE_EQ(moveTime, 1.000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_DOUBLE_EQ(due[0].time, 1.001);
  EXPECT_FALSE(join.deadline());
  // Answered: the release after it goes at once.
  due.clear();
  join.offer(press(1.05), 1.05, due);
  EXPECT_EQ(due.size(), 1u);
}

TEST(PressJoin, EventsAfterAHeldOneWaitWithItInOrder) {
  PressJoin join;
  std::vector<PointerEvent> due;
  join.motion(2.0);
  join.offer(press(2.001), 2.001, due);
  join.offer(scroll(2.002, 40), 2.002, due);
  join.offer(scroll(2.003, 40), 2.003, due);
  EXPECT_TRUE(due.empty());
  join.position(2.004, due);
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0].kind, PointerEvent::Kind::kButton);
  EXPECT_DOUBLE_EQ(due[1].time, 2.002);
  EXPECT_DOUBLE_EQ(due[2].time, 2.003);
}

TEST(PressJoin, AMotionThatMovesNothingHoldsAPressNoLongerThanTheWait) {
  PressJoin join;
  std::vector<PointerEvent> due;
  join.motion(3.0);  // at the desktop's edge: KWin sends no position
  join.offer(press(3.001), 3.001, due);
  join.expire(3.001 + PressJoin::kWait - 1e-6, due);
  EXPECT_TRUE(due.empty());
  join.expire(3.001 + PressJoin::kWait, due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_FALSE(join.deadline());
  // The motion counts as answered: the next press does not wait for it.
  due.clear();
  join.offer(press(3.1), 3.1, due);
  EXPECT_EQ(due.size(), 1u);
}

TEST(PressJoin, TheInputsEndHandsOnWhatCameBeforeIt) {
  PressJoin join;
  std::vector<PointerEvent> due;
  join.motion(6.0);
  join.offer(press(6.001), 6.001, due);
  join.offer(scroll(6.003, 40), 6.003, due);
  join.end(6.002, due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_DOUBLE_EQ(due[0].time, 6.001);
  EXPECT_FALSE(join.deadline());
}

TEST(PressJoin, AMotionAfterThePressDoesNotHoldIt) {
  PressJoin join;
  std::vector<PointerEvent> due;
  // Read in one batch: the press, then a motion stamped after it.
  join.motion(4.002);
  join.offer(press(4.001), 4.003, due);
  EXPECT_EQ(due.size(), 1u);
}

TEST(PressJoin, APositionWithNoMotionWaitingIsStampedWhenItCame) {
  PressJoin join;
  std::vector<PointerEvent> due;
  // Another client moved the pointer (fake input, a warp).
  EXPECT_DOUBLE_EQ(join.position(5.0, due), 5.0);
  join.motion(5.1);
  EXPECT_DOUBLE_EQ(join.position(5.102, due), 5.1);
  EXPECT_DOUBLE_EQ(join.position(5.2, due), 5.2);
  EXPECT_TRUE(due.empty());
}

}  // namespace
}  // namespace kwin
