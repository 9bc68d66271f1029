#include "platform/gnome/pointer_join.h"

#include <gtest/gtest.h>

namespace gnome {
namespace {

using platform::Event;

std::vector<Event> taken(PointerJoin& join, double now) {
  std::vector<Event> out;
  join.take(now, out);
  return out;
}

void expectEvent(const Event& e, std::uint64_t type, double time, double x, double y) {
  EXPECT_EQ(e.type, type);
  EXPECT_DOUBLE_EQ(e.timestamp, time);
  ASSERT_TRUE(e.location);
  EXPECT_EQ(e.location->x, x);
  EXPECT_EQ(e.location->y, y);
}

TEST(PointerJoin, PressAtRestGoesAtOnceAtTheLastPosition) {
  PointerJoin join;
  join.sample({1.0, 100, 100}, 1.01);
  join.device({2.0, platform::kLeftMouseDown}, 2.001);
  std::vector<Event> out = taken(join, 2.001);
  ASSERT_EQ(out.size(), 2u);
  expectEvent(out[0], platform::kMouseMoved, 1.0, 100, 100);
  expectEvent(out[1], platform::kLeftMouseDown, 2.0, 100, 100);
  EXPECT_FALSE(join.deadline());
}

TEST(PointerJoin, PressAfterMotionWaitsForTheFrameThatShowsIt) {
  PointerJoin join;
  join.sample({1.0, 100, 100}, 1.01);
  taken(join, 1.01);
  join.motion(1.50);
  join.device({1.52, platform::kLeftMouseDown}, 1.521);
  EXPECT_TRUE(taken(join, 1.53).empty());
  EXPECT_DOUBLE_EQ(*join.deadline(), 1.521 + kLongestWait);
  // A frame from before the motion does not answer it: its move goes, the
  // press still waits.
  join.sample({1.49, 150, 150}, 1.54);
  std::vector<Event> out = taken(join, 1.54);
  ASSERT_EQ(out.size(), 1u);
  expectEvent(out[0], platform::kMouseMoved, 1.49, 150, 150);
  // The frame after the motion: the press takes its position and goes
  // first, being older; the move after it is a drag.
  join.sample({1.55, 200, 210}, 1.57);
  out = taken(join, 1.57);
  ASSERT_EQ(out.size(), 2u);
  expectEvent(out[0], platform::kLeftMouseDown, 1.52, 200, 210);
  expectEvent(out[1], platform::kLeftMouseDragged, 1.55, 200, 210);
  EXPECT_FALSE(join.deadline());
}

// mutter sends a frame whenever the screen changes: frames with the pointer
// where it was give no move, with or without a button held, and still bring
// a waiting press its position.
TEST(PointerJoin, FramesAtTheSamePositionGiveNoMove) {
  PointerJoin join;
  join.sample({1.0, 100, 100}, 1.01);
  taken(join, 1.01);
  join.sample({1.03, 100, 100}, 1.04);
  EXPECT_TRUE(taken(join, 1.04).empty());
  join.motion(1.05);
  join.device({1.06, platform::kLeftMouseDown}, 1.061);
  join.sample({1.07, 100, 100}, 1.08);
  std::vector<Event> out = taken(join, 1.08);
  ASSERT_EQ(out.size(), 1u);
  expectEvent(out[0], platform::kLeftMouseDown, 1.06, 100, 100);
  EXPECT_FALSE(join.deadline());
  join.sample({1.10, 100, 100}, 1.11);
  EXPECT_TRUE(taken(join, 1.11).empty());
  join.sample({1.13, 101, 100}, 1.14);
  out = taken(join, 1.14);
  ASSERT_EQ(out.size(), 1u);
  expectEvent(out[0], platform::kLeftMouseDragged, 1.13, 101, 100);
}

TEST(PointerJoin, WaitIsBoundedAndKeepsTheOrder) {
  PointerJoin join;
  join.sample({1.0, 100, 100}, 1.01);
  taken(join, 1.01);
  join.motion(1.5);
  join.device({1.52, platform::kRightMouseDown}, 1.52);
  join.device({1.53, platform::kScrollWheel, -40},
              1.53);  // behind the press, though it would not wait
  EXPECT_TRUE(taken(join, 1.52 + kLongestWait - 0.001).empty());
  std::vector<Event> out = taken(join, 1.52 + kLongestWait);
  ASSERT_EQ(out.size(), 2u);
  expectEvent(out[0], platform::kRightMouseDown, 1.52, 100, 100);
  expectEvent(out[1], platform::kScrollWheel, 1.53, 100, 100);
  EXPECT_TRUE(out[1].hasPreciseScrollingDeltas);
  EXPECT_EQ(out[1].scrollingDeltaY, -40);
  // A frame that shows the motion only now moves the pointer with the right button held.
  join.sample({1.56, 300, 300}, 1.7);
  out = taken(join, 1.7);
  ASSERT_EQ(out.size(), 1u);
  expectEvent(out[0], platform::kRightMouseDragged, 1.56, 300, 300);
}

TEST(PointerJoin, EndHandsOnWhatCameBeforeItsMomentAndDropsTheRest) {
  // A click after a motion whose frame has not come, a wheel step after the
  // end; with or without a frame after the end that shows the motion.
  struct Case {
    const char* name;
    bool frameAfterTheEnd;
    double x, y;
  } cases[] = {{"no frame since the motion", false, 100, 100},
               {"a frame after the end", true, 300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerJoin join;
    join.sample({1.0, 100, 100}, 1.01);
    taken(join, 1.01);
    join.motion(1.5);
    join.device({1.51, platform::kLeftMouseDown}, 1.511);
    join.device({1.52, platform::kLeftMouseUp}, 1.521);
    join.device({1.56, platform::kScrollWheel, -40}, 1.561);
    if (c.frameAfterTheEnd) join.sample({1.57, 300, 300}, 1.58);
    std::vector<Event> out;
    join.end(1.55, out);
    ASSERT_EQ(out.size(), 2u);
    expectEvent(out[0], platform::kLeftMouseDown, 1.51, c.x, c.y);
    expectEvent(out[1], platform::kLeftMouseUp, 1.52, c.x, c.y);
    EXPECT_FALSE(join.deadline());
    EXPECT_TRUE(taken(join, 2.0).empty());
  }
}

TEST(PointerJoin, NoPositionBeforeTheFirstSample) {
  PointerJoin join;
  EXPECT_FALSE(join.position());
  join.device({1.0, platform::kLeftMouseDown}, 1.0);
  std::vector<Event> out = taken(join, 1.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].location);  // the monitor's caller places it at the pointer now
  join.sample({1.1, 5, 6}, 1.1);
  EXPECT_EQ(join.position()->x, 5);
  EXPECT_EQ(join.position()->y, 6);
}

}  // namespace
}  // namespace gnome
