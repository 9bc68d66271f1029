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
  // The one still waiting gives the timeout.
  std::optional<timespec> left = nextTimeout();
  ASSERT_TRUE(left);
  EXPECT_GT(left->tv_sec, kFuture - 10);
  EXPECT_LE(left->tv_sec, kFuture);
  EXPECT_TRUE(timersPending());
}

TEST(Timers, ABlockMayScheduleAnotherThatIsDueAtOnce) {
  ran.clear();
  asyncAfter(kPast, blockSchedulingB);
  runAllDue();
  EXPECT_EQ(ran, "sb|");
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
