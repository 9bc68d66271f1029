#include "startup/entry.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "startup/timebase.h"
#include "tests/desktop_fake.h"

namespace startup {
namespace {

int runEntry(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "trelk-mouse";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    entry(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const fake::ProcessEnded& ended) {
    return ended.status;
  }
  ADD_FAILURE() << "entry returned";
  return -1;
}

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fake::desktop().uptime = 1000;
    fake::desktop().wallClock = 1700000000.123456;
    fake::desktop().eventLocation = platform::CGPoint{512, 384.3};
  }
};

TEST_F(Entry, AnyOtherFirstArgumentDoesNothing) {
  for (const char* arg : {"--Windows", "-windows", "--windowsx", "", "windows", "--help"}) {
    SCOPED_TRACE(arg);
    fake::reset();
    EXPECT_EQ(runEntry({arg, "--windows"}), 0);
    EXPECT_EQ(fake::output(), "");
    EXPECT_EQ(fake::desktop().standardOutput, "");
    EXPECT_EQ(fake::desktop().applicationCalls, 0);
    EXPECT_TRUE(fake::desktop().windowListOptions.empty());
    EXPECT_EQ(fake::desktop().globalHandler, nullptr);
  }
}

TEST_F(Entry, WindowsModeListsOnceAndIgnoresLaterArguments) {
  EXPECT_EQ(runEntry({"--windows", "--bogus", "x"}), 0);
  EXPECT_EQ(fake::desktop().windowListOptions.size(), 1u);
  EXPECT_EQ(fake::desktop().standardOutput, "[]\n");
  EXPECT_EQ(fake::output(), "");
  EXPECT_EQ(fake::desktop().applicationCalls, 0);
  EXPECT_TRUE(fake::desktop().threads.empty());
}

TEST_F(Entry, RecorderStartsUpInOrderAndWritesTheStartRecord) {
  std::vector<std::string> seenAtRun;
  fake::desktop().runBody = [&] { seenAtRun = fake::lines(); };
  EXPECT_EQ(runEntry({}), 0);  // the loop returned
  // The watcher comes first, so that the end of input can end a start-up
  // stuck on the desktop; the pointer for the start record is asked once
  // both monitors are in place, and the loop runs last.
  const std::vector<std::string> order = {"thread", "wallClock", "application", "policy 1",
                                          "global", "local",     "pointer",     "run"};
  EXPECT_EQ(fake::desktop().calls, order);
  EXPECT_EQ(fake::desktop().runCalls, 1);
  // Bits 1 to 7 and 22: both buttons, moves and drags, and the wheel.
  EXPECT_EQ(fake::desktop().globalMask, 0x4000FEu);
  EXPECT_EQ(fake::desktop().localMask, 0x4000FEu);
  EXPECT_EQ(started(), 1000);
  EXPECT_EQ(epoch(), 1700000000.123456);
  // The start record is out before the loop runs, and it is the only line.
  ASSERT_EQ(seenAtRun.size(), 1u);
  EXPECT_EQ(seenAtRun[0],
            "{\"t\":0,\"k\":\"s\",\"x\":512.0,\"y\":384.3,\"epoch\":1700000000.1235}");
  EXPECT_EQ(fake::lines(), seenAtRun);
  EXPECT_EQ(fake::desktop().standardError, "");
}

TEST_F(Entry, OneMonitorIsEnough) {
  for (bool global : {true, false}) {
    fake::reset();
    fake::desktop().giveGlobal = global;
    fake::desktop().giveLocal = !global;
    EXPECT_EQ(runEntry({}), 0);
    EXPECT_EQ(fake::desktop().standardError, "");
    EXPECT_EQ(fake::lines().size(), 1u);
  }
}

TEST_F(Entry, NoMonitorIsTheOneReportedFailure) {
  fake::desktop().giveGlobal = false;
  fake::desktop().giveLocal = false;
  EXPECT_EQ(runEntry({}), 1);
  EXPECT_EQ(fake::desktop().standardError, "trelk-mouse: the system gave no monitor\n");
  EXPECT_EQ(fake::output(), "");
  // The watcher was already there, so the end of input could end a stuck
  // start-up; a failed one ends with its own status all the same.
  EXPECT_EQ(fake::desktop().threads.size(), 1u);
  EXPECT_EQ(fake::desktop().runCalls, 0);
}

TEST_F(Entry, LocalHandlerPassesTheEventOnUnchanged) {
  ASSERT_EQ(runEntry({}), 0);
  platform::Event event;
  event.type = platform::kLeftMouseDown;
  event.timestamp = 1001.5;
  event.location = platform::CGPoint{3, 4};
  platform::Event back = fake::desktop().localHandler(event);
  EXPECT_EQ(back.type, event.type);
  EXPECT_EQ(back.timestamp, event.timestamp);
  EXPECT_EQ(fake::lines().back(), "{\"t\":1.5000,\"k\":\"d\",\"x\":3.0,\"y\":4.0}");
}

TEST_F(Entry, TheMovementHeldBackIsWrittenOnceWhenTheLoopReturns) {
  fake::desktop().runBody = [] {
    platform::Event move;
    move.type = platform::kMouseMoved;
    for (double at : {1000.1, 1000.105}) {  // the second within 1/60 s: held back
      fake::desktop().uptime = at;
      move.timestamp = at;
      move.location = platform::CGPoint{at - 1000, 7};
      fake::deliver(move);
    }
    ASSERT_EQ(fake::lines().size(), 2u);
  };
  EXPECT_EQ(runEntry({}), 0);
  ASSERT_EQ(fake::lines().size(), 3u);
  EXPECT_EQ(fake::lines().back(), "{\"t\":0.1050,\"k\":\"m\",\"x\":0.1,\"y\":7.0}");
  fake::advance(1);  // the throttle's own flush finds nothing left
  EXPECT_EQ(fake::lines().size(), 3u);
}

// The watcher, on the read results the test scripts.
int watch(std::vector<fake::ReadResult> reads) {
  fake::desktop().reads = std::move(reads);
  try {
    watchInput();
  } catch (const fake::ProcessEnded& ended) {
    return ended.status;
  }
  return -1;
}

TEST_F(Entry, WatcherEndsOnEndOfFileOrARealReadError) {
  ASSERT_EQ(runEntry({}), 0);  // the start record is out: the watcher may end at once
  struct Case {
    const char* name;
    std::vector<fake::ReadResult> reads;
    std::size_t readsBeforeEnd;
    std::size_t waits = 0;  // sleeps until the descriptor has something
  };
  const std::vector<Case> cases = {
      {"end of file at once", {{0}}, 1},
      {"data is read and discarded", {{64}, {10}, {64}, {0}}, 4},
      {"EINTR is retried", {{-1, EINTR}, {5}, {-1, EINTR}, {0}}, 4},
      {"EBADF ends", {{3}, {-1, EBADF}, {7}}, 2},
      {"EIO ends", {{-1, EIO}}, 1},
      // A non-blocking descriptor with nothing in it yet: wait, then read.
      {"EAGAIN waits and reads again", {{-1, EAGAIN}, {5}, {-1, EAGAIN}, {-1, EAGAIN}, {0}}, 5, 3},
      {"EAGAIN, then a real error", {{-1, EAGAIN}, {-1, EIO}, {4}}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::desktop().readsDone = 0;
    fake::desktop().inputWaits = 0;
    fake::desktop().inputEnd.reset();
    fake::desktop().quietWaits.clear();
    fake::desktop().uptime += 1;
    EXPECT_EQ(watch(c.reads), 0);
    EXPECT_EQ(fake::desktop().readsDone, c.readsBeforeEnd);
    EXPECT_EQ(fake::desktop().inputWaits, c.waits);
    // The recorder is told when its input ended, and the process ends once
    // the parent has taken no line for 100 ms.
    EXPECT_EQ(fake::desktop().inputEnd, fake::desktop().uptime);
    EXPECT_EQ(fake::desktop().quietWaits, std::vector<double>{0.1});
  }
  EXPECT_EQ(fake::lines().size(), 1u);  // the watcher writes nothing
}

}  // namespace
}  // namespace startup
