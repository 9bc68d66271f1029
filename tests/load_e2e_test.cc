// The recorder under load, on a private Xvfb: a storm of 100 000 movements
// with a press and release after every tenth, in bursts of 1000 as fast as
// XTest takes them. Every button and wheel step must come out exactly once,
// every line whole and in order, and the tool's memory must stay flat.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/record_check.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

class Load : public SharedServer {};

TEST_F(Load, InputStormGivesOnlyWholeOrderedRecords) {
  Tool tool(options());
  std::vector<std::string> lines;
  auto first = tool.readLine();
  ASSERT_TRUE(first);
  lines.push_back(*first);
  long before = peakMemoryKb(tool.pid());

  // A cheap count while the storm goes on; the strict check of every line
  // comes last.
  Tally got;
  auto count = [&](const std::string& l) {
    if (l.find(R"("k":"w")") != std::string::npos) ++got.wheels;
    if (l.find(R"("k":"d")") == std::string::npos && l.find(R"("k":"u")") == std::string::npos) {
      return;
    }
    ++(l.find(R"("b":2)") != std::string::npos ? got.right : got.left);
  };
  // Until every button sent so far has come, or nothing more comes for two
  // seconds.
  auto catchUp = [&](const Tally& expected, double deadline) {
    while (monotonicNow() < deadline && (got.left != expected.left ||
                                         got.right != expected.right ||
                                         got.wheels != expected.wheels)) {
      auto l = tool.readLine(2s);
      if (!l) break;
      count(*l);
      lines.push_back(std::move(*l));
    }
  };

  // 100 000 movements, with a button or wheel press and release after every
  // tenth, as fast as XTest takes them; the middle button writes nothing.
  // Each burst of 1000 goes once the tool has written the buttons of the one
  // before: an X server drops a run of recorded events when it flushes a
  // client whose socket had been full (its buffered output is written as it
  // stood before the flush handed it RECORD's latest events), so a tool that
  // a loaded machine leaves behind by a socket's worth would lose records
  // the test cannot blame it for.
  constexpr int kMoves = 100000;
  const int buttons[] = {1, 3, 4, 5, 2};
  Tally expected;
  const double stormDeadline = monotonicNow() + 120;
  for (int i = 0; i < kMoves; ++i) {
    server->moveNoSync(10 + i % 1200, 10 + (i / 1200) % 780);
    if (i % 10 == 9) {
      int b = buttons[(i / 10) % 5];
      server->buttonNoSync(b, true);
      server->buttonNoSync(b, false);
      if (b == 1) expected.left += 2;
      if (b == 3) expected.right += 2;
      if (b == 4 || b == 5) expected.wheels += 1;
    }
    if (i % 1000 == 999) {
      xcb_flush(server->connection());
      catchUp(expected, stormDeadline);
    }
  }
  server->sync();
  catchUp(expected, monotonicNow() + 60);
  long after = peakMemoryKb(tool.pid());
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
  for (std::string& l : tool.readUntilEnd(2s)) lines.push_back(std::move(l));
  EXPECT_EQ(tool.pending(), "");

  Tally tally = checkStream(lines);
  // Every button and wheel step comes out exactly once: a stream that drops
  // or repeats records under load fails here.
  EXPECT_EQ(tally.left, expected.left);
  EXPECT_EQ(tally.right, expected.right);
  EXPECT_EQ(tally.wheels, expected.wheels);
  EXPECT_GT(tally.moves, 0);
  std::printf(
      "[ figures  ] storm: %d lines, %d move records; left %d of %d, right %d of %d, "
      "wheel %d of %d\n",
      tally.lines, tally.moves, tally.left, expected.left, tally.right, expected.right,
      tally.wheels, expected.wheels);
  expectFlatMemory(before, after, "100 000 movements and 10 000 clicks");
}

}  // namespace
}  // namespace e2e
