#include "events/throttle.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/classify.h"
#include "startup/timebase.h"
#include "tests/desktop_fake.h"

namespace events {
namespace {

constexpr double kBetween = 1.0 / 60.0;

// The throttle on the fake clock. Times given to the helpers are on the
// throttle clock (seconds since start-up); record times are passed apart and
// are deliberately not the same numbers wherever that could hide a mix-up.
class Throttle : public ::testing::Test {
 protected:
  void SetUp() override { startAt(0); }

  // Fixes the time bases at this uptime and gives the throttle its start
  // state, as start-up does.
  void startAt(double uptime) {
    fake::reset();
    fake::desktop().uptime = uptime;
    startup::fixTimeBases();
    resetThrottle();
  }

  // The throttle clock reads `now` from here on. No block runs: the main
  // thread is busy, so a scheduled block may be overdue.
  void at(double now) { fake::desktop().uptime = startup::started() + now; }

  // The main loop runs every block due until `now`.
  void runUntil(double now) { fake::advanceTo(startup::started() + now); }

  void moveAt(double now, double t, double x, double y) {
    at(now);
    moved(t, {x, y});
  }

  // Deadlines of the scheduled blocks, on the throttle clock.
  std::vector<double> due() {
    std::vector<double> all;
    for (const fake::Timer& timer : fake::desktop().timers) {
      EXPECT_EQ(timer.block, &deferredFlush);
      all.push_back(timer.due - startup::started());
    }
    return all;
  }
};

using Lines = std::vector<std::string>;

TEST_F(Throttle, SpacedMovementsAreWrittenAtOnceWithoutAnyBlock) {
  moveAt(0, 0.0002, 10, 20);  // the first movement after start
  moveAt(0.02, 0.0199, 11.5, 21);
  moveAt(0.5, 0.5007, 12, 22.5);
  moveAt(2, 1.9, -3, 4);
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":0.0002,"k":"m","x":10.0,"y":20.0})",
                               R"({"t":0.0199,"k":"m","x":11.5,"y":21.0})",
                               R"({"t":0.5007,"k":"m","x":12.0,"y":22.5})",
                               R"({"t":1.9000,"k":"m","x":-3.0,"y":4.0})",
                           }));
  EXPECT_TRUE(fake::desktop().timers.empty());
}

TEST_F(Throttle, ElapsedEqualToTheIntervalIsWrittenAndJustBelowIsParked) {
  struct Case {
    double gap;
    bool written;
  };
  const Case cases[] = {
      {kBetween, true},
      {std::nextafter(kBetween, 0.0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    startAt(0);  // now - lastMove below is exactly the gap
    moveAt(0, 0, 1, 1);
    moveAt(c.gap, 0.5, 2, 2);
    EXPECT_EQ(fake::lines().size(), c.written ? 2u : 1u);
    EXPECT_EQ(fake::desktop().timers.size(), c.written ? 0u : 1u);
  }
}

TEST_F(Throttle, BurstSchedulesOneBlockThatWritesTheNewestMovement) {
  moveAt(1.0, 1.0, 0, 0);
  moveAt(1.004, 1.0041, 4, 40);
  ASSERT_EQ(due().size(), 1u);
  EXPECT_NEAR(due()[0] - 1.004, kBetween - 0.004, 1e-9);  // about 12.7 ms
  double deadline = due()[0];
  moveAt(1.009, 1.0093, 9, 90);
  moveAt(1.014, 1.0142, 14, 140);
  EXPECT_EQ(due(), std::vector<double>{deadline});  // replaced, never rescheduled
  EXPECT_EQ(fake::lines().size(), 1u);

  runUntil(1.030);
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":1.0000,"k":"m","x":0.0,"y":0.0})",
                               R"({"t":1.0142,"k":"m","x":14.0,"y":140.0})",
                           }));
  EXPECT_TRUE(due().empty());

  // Idle again, with lastMove at the block's write: a movement too soon after
  // that write is parked and gets a block of its own.
  moveAt(1.031, 1.031, 31, 310);
  EXPECT_EQ(fake::lines().size(), 2u);
  ASSERT_EQ(due().size(), 1u);
  EXPECT_NEAR(due()[0], deadline + kBetween, 1e-9);
}

TEST_F(Throttle, RecordTimesNeverDriveTheThrottle) {
  moveAt(0, 7.0, 1, 1);
  // Two seconds later in record time, 5 ms later on the throttle clock.
  moveAt(0.005, 9.0, 2, 2);
  EXPECT_EQ(fake::lines().size(), 1u);
  ASSERT_EQ(due().size(), 1u);
  EXPECT_NEAR(due()[0], kBetween, 1e-9);
  runUntil(0.02);
  // 1 ms later in record time, 23 ms later on the throttle clock.
  moveAt(0.04, 9.001, 3, 3);
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":7.0000,"k":"m","x":1.0,"y":1.0})",
                               R"({"t":9.0000,"k":"m","x":2.0,"y":2.0})",
                               R"({"t":9.0010,"k":"m","x":3.0,"y":3.0})",
                           }));
  EXPECT_TRUE(due().empty());
}

TEST_F(Throttle, ElapsedThatIsNotANumberParksAtTheFloor) {
  startAt(std::numeric_limits<double>::quiet_NaN());
  fake::desktop().uptime = 5;
  moved(1.25, {3, 4});
  EXPECT_TRUE(fake::lines().empty());
  ASSERT_EQ(fake::desktop().timers.size(), 1u);
  EXPECT_DOUBLE_EQ(fake::desktop().timers[0].due, 5.001);
  fake::advanceTo(5.001);
  EXPECT_EQ(fake::lines(), Lines{R"({"t":1.2500,"k":"m","x":3.0,"y":4.0})"});

  fake::desktop().uptime = 6;
  moved(2.5, {5, 6});
  EXPECT_EQ(fake::lines().size(), 1u);
  ASSERT_EQ(fake::desktop().timers.size(), 1u);
  EXPECT_DOUBLE_EQ(fake::desktop().timers[0].due, 6.001);
}

TEST_F(Throttle, DelayIsTheRestOfTheIntervalButNeverBelowAMillisecond) {
  struct Case {
    double gap;    // after the last write
    double delay;  // until the block
  };
  const Case cases[] = {
      {0.004, kBetween - 0.004},
      {kBetween - 0.0015, 0.0015},
      {kBetween - 0.0005, 0.001},
      {kBetween - 1e-9, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    startAt(0);
    moveAt(0, 0, 1, 1);
    moveAt(c.gap, 0.1, 2, 2);
    ASSERT_EQ(due().size(), 1u);
    EXPECT_NEAR(due()[0] - c.gap, c.delay, 1e-9);
  }
}

TEST_F(Throttle, ClickInsideTheIntervalWritesTheParkedMoveFirst) {
  moveAt(1.0, 1.0, 10, 10);
  moveAt(1.005, 1.0051, 15, 15);
  ASSERT_EQ(due().size(), 1u);
  EXPECT_NEAR(due()[0], 1.0 + kBetween, 1e-9);

  at(1.008);
  platform::Event press;
  press.type = platform::kLeftMouseDown;
  press.timestamp = startup::started() + 1.0079;
  press.location = platform::CGPoint{18, 18};
  handle(press);
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":1.0000,"k":"m","x":10.0,"y":10.0})",
                               R"({"t":1.0051,"k":"m","x":15.0,"y":15.0})",
                               R"({"t":1.0079,"k":"d","x":18.0,"y":18.0})",
                           }));
  EXPECT_EQ(due().size(), 1u);  // the block stays scheduled

  // It runs, finds nothing and writes nothing.
  runUntil(1.020);
  EXPECT_EQ(fake::lines().size(), 3u);
  EXPECT_TRUE(due().empty());

  // flushSet is clear again and lastMove is the flush's own reading: a
  // movement less than the interval after 1.008 is parked with a new block.
  moveAt(1.021, 1.021, 21, 21);
  EXPECT_EQ(fake::lines().size(), 3u);
  ASSERT_EQ(due().size(), 1u);
  EXPECT_NEAR(due()[0], 1.008 + kBetween, 1e-9);
}

TEST_F(Throttle, MovementAfterAFlushIsWrittenByTheEarlierBlock) {
  moveAt(1.0, 1.0, 10, 10);
  moveAt(1.005, 1.005, 15, 15);
  at(1.008);
  flush();
  moveAt(1.010, 1.010, 20, 20);
  EXPECT_EQ(fake::lines().size(), 2u);
  ASSERT_EQ(due().size(), 1u);  // no new block
  EXPECT_NEAR(due()[0], 1.0 + kBetween, 1e-9);
  runUntil(1.020);  // the block runs at 1.0167, less than the interval after the flush
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":1.0000,"k":"m","x":10.0,"y":10.0})",
                               R"({"t":1.0050,"k":"m","x":15.0,"y":15.0})",
                               R"({"t":1.0100,"k":"m","x":20.0,"y":20.0})",
                           }));
  EXPECT_TRUE(due().empty());
}

TEST_F(Throttle, OverdueBlockLetsAMovementThroughAfterAFlush) {
  moveAt(1.0, 1.0, 10, 10);
  moveAt(1.005, 1.005, 15, 15);
  at(1.008);
  flush();
  // The block, due at 1.0167, is late; more than the interval has passed
  // since the flush wrote.
  moveAt(1.030, 1.030, 30, 30);
  EXPECT_EQ(fake::lines().size(), 3u);
  // flushSet stayed set: the next parked movement gets no block of its own.
  moveAt(1.031, 1.031, 31, 31);
  EXPECT_EQ(fake::lines().size(), 3u);
  ASSERT_EQ(due().size(), 1u);
  EXPECT_NEAR(due()[0], 1.0 + kBetween, 1e-9);
  runUntil(1.031);
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":1.0000,"k":"m","x":10.0,"y":10.0})",
                               R"({"t":1.0050,"k":"m","x":15.0,"y":15.0})",
                               R"({"t":1.0300,"k":"m","x":30.0,"y":30.0})",
                               R"({"t":1.0310,"k":"m","x":31.0,"y":31.0})",
                           }));
  EXPECT_TRUE(due().empty());
}

TEST_F(Throttle, LateBlockStillWritesOnlyTheNewestMovement) {
  moveAt(1.0, 1.0, 10, 10);
  moveAt(1.005, 1.005, 15, 15);
  // Long past the interval, but something is parked: no time test.
  moveAt(1.5, 1.5, 50, 50);
  moveAt(1.6, 1.6, 60, 60);
  EXPECT_EQ(fake::lines().size(), 1u);
  EXPECT_EQ(due().size(), 1u);
  runUntil(1.6);
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":1.0000,"k":"m","x":10.0,"y":10.0})",
                               R"({"t":1.6000,"k":"m","x":60.0,"y":60.0})",
                           }));
  EXPECT_TRUE(due().empty());
}

TEST_F(Throttle, FlushWritesAtMostTheParkedMovementAndNothingElse) {
  moveAt(0, 0, 1, 1);
  at(0.010);
  flush();  // idle: nothing, and lastMove stays at 0
  EXPECT_EQ(fake::lines().size(), 1u);
  moveAt(0.017, 0.017, 2, 2);
  EXPECT_EQ(fake::lines().size(), 2u);

  moveAt(0.020, 0.020, 3, 3);
  at(0.022);
  flush();
  at(0.023);
  flush();  // armed: nothing more
  EXPECT_EQ(fake::lines(), (Lines{
                               R"({"t":0.0000,"k":"m","x":1.0,"y":1.0})",
                               R"({"t":0.0170,"k":"m","x":2.0,"y":2.0})",
                               R"({"t":0.0200,"k":"m","x":3.0,"y":3.0})",
                           }));
  EXPECT_EQ(due().size(), 1u);
}

}  // namespace
}  // namespace events
