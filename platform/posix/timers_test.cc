#include "platform/posix/timers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/desktop.h"

namespace platform::posix {
namespace {

// Delays far in the past or the future, so that no test waits on the clock.
constexpr double kPast = -1000;
constexpr double kFuture = 1000;

std::string ran;

void blockA() { ran += "a"; }
void blockB() { ran += "b"; }
void blockC() { ran += "c"; }
// Schedules another block while the due ones run.
void blockSchedulingB() {
  ran += "s";
  asyncAfter(kPast, blockB);
}

void runAllDue() {
  runDueTimers();
  ran += "|";
}

TEST(Timers, DueBlocksRunEarliestFirstAndOnlyOnce) {
  ran.clear();
  asyncAfter(kPast + 2, blockA);
  asyncAfter(kPast, blockB);
  asyncAfter(kFuture, blockC);
  EXPECT_TRUE(timersPending());
  runAllDue();
  runAllDue();
  EXPECT_EQ(ran, "ba||");
  // The one still waiting gives the timeout: the end of what it may come
  // late by, a tenth of its delay but at most a minute.
  std::optional<timespec> left = nextTimeout();
  ASSERT_TRUE(left);
  EXPECT_GT(left->tv_sec, kFuture + 50);
  EXPECT_LE(left->tv_sec, kFuture + 60);
  EXPECT_TRUE(timersPending());
}

TEST(Timers, ABlockMayScheduleAnotherThatIsDueAtOnce) {
  ran.clear();
  asyncAfter(kPast, blockSchedulingB);
  runAllDue();
  EXPECT_EQ(ran, "sb|");
}

TEST(Timers, ABlockRunsFromItsDeadlineAndTheTimerWaitsATenthOfTheDelayLonger) {
  // Bounds from clock readings on either side of asyncAfter(), so that no
  // test waits on the clock: a block 500 s ahead is awaited until 550 s
  // ahead, and does not run now.
  ran.clear();
  double before = systemUptime();
  asyncAfter(500, blockA);
  double after = systemUptime();
  std::optional<double> latest = nextDue();
  ASSERT_TRUE(latest);
  EXPECT_GE(*latest, before + 550);
  EXPECT_LE(*latest, after + 550);
  runAllDue();
  EXPECT_EQ(ran, "|");
  // Short or overdue: at least a millisecond, and run as soon as the
  // deadline has come.
  before = systemUptime();
  asyncAfter(kPast, blockB);
  after = systemUptime();
  latest = nextDue();
  ASSERT_TRUE(latest);
  EXPECT_GE(*latest, before + kPast + 0.001);
  EXPECT_LE(*latest, after + kPast + 0.001);
  runAllDue();
  EXPECT_EQ(ran, "|b|");
}

TEST(Timers, AnOverdueBlockGivesAZeroTimeout) {
  asyncAfter(kPast, blockA);
  std::optional<timespec> left = nextTimeout();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->tv_sec, 0);
  EXPECT_EQ(left->tv_nsec, 0);
  runDueTimers();
}

}  // namespace
}  // namespace platform::posix
