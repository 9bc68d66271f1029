// The tool's end of its parent, on a private Xvfb: a parent that dies, with
// the tool idle or busy; standard input closed, the null device, closed at
// once, non-blocking or flooded; a reader of standard output that pauses,
// stalls or goes. The tool must end when and only when its parent has gone,
// never spin, and leave only whole records.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/line_reader.h"
#include "tests/process.h"
#include "tests/record_check.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

class StandardStreams : public SharedServer {};

// ---- The parent dies -------------------------------------------------------

struct Parent {
  pid_t pid = -1;
  pid_t tool = -1;
  int output = -1;  // the tool's output as the parent passes it on
};

// A real intermediate parent: a process of its own that starts the tool with
// pipes on its standard input and output, holds their other ends, and passes
// the tool's output on to the test. The tool's pipes exist in that process
// only, so its death is what ends them.
Parent startParent(const std::string& display) {
  std::vector<std::string> envText = environment({{"DISPLAY", display}});
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* path = toolPath();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {};
  Parent parent;
  parent.pid = fork();
  if (parent.pid == 0) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) _exit(120);
    signal(SIGPIPE, SIG_DFL);
    pid_t tool = fork();
    if (tool == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      char* argv[] = {const_cast<char*>(path), nullptr};
      execve(path, argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (write(report[1], &tool, sizeof tool) != sizeof tool) _exit(121);
    char chunk[4096];
    for (;;) {
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0 || write(report[1], chunk, static_cast<std::size_t>(n)) != n) _exit(0);
    }
  }
  close(report[1]);
  pollfd p{report[0], POLLIN, 0};
  if (parent.pid < 0 || poll(&p, 1, 5000) != 1 ||
      read(report[0], &parent.tool, sizeof parent.tool) != sizeof parent.tool) {
    close(report[0]);
    return {};
  }
  parent.output = report[0];
  return parent;
}

TEST_F(StandardStreams, KilledParentLeavesNoToolBehind) {
  // Orphans of our children come to us, so the tool's status can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool busy : {false, true}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(busy ? "moving" : "still") + " round " + std::to_string(round));
      Parent parent = startParent(server->display());
      ASSERT_GT(parent.tool, 0) << "the intermediate parent did not start the tool";
      LineReader output(parent.output);
      auto first = output.readLine(5s);
      ASSERT_TRUE(first);
      EXPECT_TRUE(std::regex_match(*first, kStartRecord)) << *first;
      server->click(1);
      auto press = output.readLine(5s);
      ASSERT_TRUE(press);
      EXPECT_TRUE(std::regex_match(*press, kButtonRecord)) << *press;

      // While the pointer moves, the tool may be writing a record at the moment
      // its reader dies: it must end as cleanly as at the end of its input.
      if (busy) {
        for (int i = 0; i < 2000; ++i) server->moveNoSync(200 + i % 300, 300);
        xcb_flush(server->connection());
      }
      ASSERT_EQ(kill(parent.pid, SIGKILL), 0);
      ASSERT_EQ(waitpid(parent.pid, nullptr, 0), parent.pid);
      if (busy) {
        for (int i = 0; i < 2000; ++i) server->moveNoSync(200 + i % 300, 320);
        server->sync();
      }
      std::optional<Exit> ended = waitForExit(parent.tool, 5s);
      if (!ended) kill(parent.tool, SIGKILL);
      ASSERT_TRUE(ended) << "the tool outlived its parent";
      ASSERT_EQ(ended->status, 0);
      EXPECT_EQ(kill(parent.tool, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

// ---- Standard input ----------------------------------------------------------

TEST_F(StandardStreams, InputAtEndFromTheStartAlwaysGivesTheStartRecord) {
  struct Case {
    const char* name;
    bool closed, null, closeAtOnce, noServer;
  };
  const Case cases[] = {
      {"descriptor 0 closed", true, false, false, false},
      {"the null device", false, true, false, false},
      {"a pipe closed at once", false, false, true, false},
      {"the null device and no server", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several at a time, so that the machine is busy while they race.
    for (int batch = 0; batch < 6; ++batch) {
      std::vector<std::unique_ptr<Tool>> tools;
      for (int i = 0; i < 8; ++i) {
        Tool::Options o = options();
        if (c.noServer) o.env["DISPLAY"] = "";
        o.closeStdin = c.closed;
        o.nullStdin = c.null;
        tools.push_back(std::make_unique<Tool>(o));
        if (c.closeAtOnce) tools.back()->closeStdin();
      }
      for (auto& tool : tools) {
        if (c.noServer) {
          ASSERT_EQ(tool->wait(), 1);
          EXPECT_EQ(tool->readStderr(), kNoMonitor);
          EXPECT_EQ(tool->readUntilEnd(1s), std::vector<std::string>{});
        } else {
          ASSERT_EQ(tool->wait(), 0);
          std::vector<std::string> lines = tool->readUntilEnd(1s);
          ASSERT_EQ(lines.size(), 1u) << "the start record is always written";
          EXPECT_TRUE(std::regex_match(lines[0], kStartRecord)) << lines[0];
          EXPECT_EQ(tool->readStderr(100ms), "");
        }
        EXPECT_EQ(tool->pending(), "");
      }
    }
  }
}

TEST_F(StandardStreams, NonBlockingStandardInputEndsOnlyAtItsEnd) {
  Tool::Options o = options();
  o.nonBlockingStdin = true;
  Tool tool(o);
  auto first = tool.readLine();
  ASSERT_TRUE(first) << "no start record";
  EXPECT_TRUE(std::regex_match(*first, kStartRecord)) << *first;
  // Nothing to read yet is not the end of the input.
  EXPECT_FALSE(tool.wait(500ms)) << "ended while its input was still open";
  tool.writeStdin(std::string(100000, 'x'));
  server->click(1);
  std::vector<std::string> lines = {*first};
  for (int i = 0; i < 2; ++i) {
    auto l = tool.readLine();
    ASSERT_TRUE(l) << "the click's records did not come";
    lines.push_back(*l);
  }
  EXPECT_FALSE(tool.wait(300ms)) << "ended while its input was still open";
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(checkStream(lines).left, 2);
  // Waiting for input must sleep, not retry the read over and over.
  std::printf("[ figures  ] non-blocking input: %.3f s CPU in all\n", tool.cpuSeconds());
  EXPECT_LT(tool.cpuSeconds(), 0.4) << "spins on a non-blocking input";
  EXPECT_EQ(tool.pending(), "");
}

TEST_F(StandardStreams, FloodOnStandardInputIsDiscardedWhileRecordsFlow) {
  Tool tool(options());
  ASSERT_TRUE(tool.readLine());
  long before = peakMemoryKb(tool.pid());
  const std::string chunk(1 << 20, 'x');
  constexpr int kMegabytes = 256;
  for (int mb = 0; mb < kMegabytes; ++mb) {
    tool.writeStdin(chunk);  // blocks until the tool has read most of it
    if (mb % 32 == 31) {
      SCOPED_TRACE(mb);
      server->click(3);
      auto press = tool.readLine();
      auto release = tool.readLine();
      ASSERT_TRUE(press && release) << "records stopped during the flood";
      EXPECT_TRUE(std::regex_match(*press, kButtonRecord)) << *press;
      EXPECT_TRUE(std::regex_match(*release, kButtonRecord)) << *release;
    }
  }
  expectFlatMemory(before, peakMemoryKb(tool.pid()), "256 MiB on standard input");
  // The input is taken in large reads, not a few bytes at a time: a parent
  // that writes into it must not cost the tool far more than cat.
  long reads = readCalls(tool.pid());
  std::printf("[ figures  ] 256 MiB on standard input: %ld reads\n", reads);
  EXPECT_LT(reads, kMegabytes * 1024) << "standard input read in small pieces";
  EXPECT_FALSE(tool.wait(100ms)) << "ended while its input was open";
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
}

// ---- The reader --------------------------------------------------------------

TEST_F(StandardStreams, ReaderThatPausesGetsEveryLineWholeAfterwards) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking pipe" : "blocking pipe");
    Tool::Options o = options();
    o.nonBlockingStdout = nonBlocking;
    Tool tool(o);
    std::vector<std::string> lines;
    auto first = tool.readLine();
    ASSERT_TRUE(first);
    lines.push_back(*first);
    // Far more than the pipe holds, with nobody reading.
    constexpr int kClicks = 4000;
    server->move(300, 300);
    for (int i = 0; i < kClicks; ++i) {
      server->buttonNoSync(1, true);
      server->buttonNoSync(1, false);
      if (i % 200 == 199) server->sync();
    }
    server->sync();
    EXPECT_FALSE(tool.wait(500ms)) << "ended while its reader paused";
    // The reader comes back.
    int released = 0;
    for (double deadline = monotonicNow() + 30; monotonicNow() < deadline;) {
      auto l = tool.readLine(1s);
      if (!l) continue;
      lines.push_back(*l);
      if (l->find(R"("k":"u")") != std::string::npos && ++released == kClicks) break;
    }
    Tally tally = checkStream(lines);
    EXPECT_EQ(tally.left, 2 * kClicks) << "records lost while the reader paused";
    // And lines keep coming afterwards.
    server->click(3);
    for (int i = 0; i < 2; ++i) {
      auto l = tool.readLine();
      ASSERT_TRUE(l);
      lines.push_back(*l);
    }
    EXPECT_EQ(checkStream(lines).right, 2);
    tool.closeStdin();
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.pending(), "");
  }
}

TEST_F(StandardStreams, EndOfInputEndsTheToolEvenWhileItsReaderStalls) {
  Tool tool(options());
  std::vector<std::string> lines;
  auto first = tool.readLine();
  ASSERT_TRUE(first);
  lines.push_back(*first);
  for (int i = 0; i < 4000; ++i) {
    server->buttonNoSync(1, true);
    server->buttonNoSync(1, false);
  }
  server->sync();
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
  // What did get through is whole.
  for (std::string& l : tool.readUntilEnd(5s)) lines.push_back(std::move(l));
  checkStream(lines);
  EXPECT_EQ(tool.pending(), "");
}

TEST_F(StandardStreams, ReaderThatHasGoneEndsTheToolAtItsNextRecord) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking pipe" : "blocking pipe");
    Tool::Options o = options();
    o.nonBlockingStdout = nonBlocking;
    Tool tool(o);
    ASSERT_TRUE(tool.readLine());
    tool.closeStdoutReader();
    // Nothing is written while the pointer rests, so nothing notices yet.
    EXPECT_FALSE(tool.wait(300ms)) << "ended before it wrote again";
    // Its input stays open: the broken pipe alone ends it.
    server->click(1);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.readStderr(), "");
  }
}

}  // namespace
}  // namespace e2e
