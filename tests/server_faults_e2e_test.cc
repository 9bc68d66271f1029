// The X server going away under the tool: killed or terminated while the
// pointer rests or moves, frozen while the tool records or before its
// start-up is done, a connection broken or frozen at any byte of start-up
// (through tests/breaking_proxy.h), and --windows on a server that stops
// answering. The tool must end, with its one error or its records so far,
// and never hang or spin.
#include <signal.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/breaking_proxy.h"
#include "tests/process.h"
#include "tests/record_check.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

TEST(ServerFaults, DeadServerEndsTheRecorderWithStatusZero) {
  struct Case {
    const char* name;
    int signal;
    bool moving;  // input is flowing when the server dies
  };
  const Case cases[] = {
      {"killed while idle", SIGKILL, false},
      {"killed while the pointer moves", SIGKILL, true},
      {"terminated while the pointer moves", SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XServer server;
    ASSERT_TRUE(server.ok());
    Tool::Options o;
    o.env["DISPLAY"] = server.display();
    Tool tool(o);
    std::vector<std::string> lines;
    for (int n = 0; n < 3; ++n) {
      if (n == 1) server.click(1);
      auto l = tool.readLine();
      ASSERT_TRUE(l);
      lines.push_back(*l);
    }
    if (c.moving) {
      for (int i = 0; i < 5000; ++i) server.moveNoSync(100 + i % 500, 100 + i % 300);
      xcb_flush(server.connection());
    }
    server.kill(c.signal);
    // Its standard input is still open: only the broken connection can end it.
    EXPECT_EQ(tool.wait(5s), 0);
    std::printf("[ figures  ] %s: %.3f s CPU in all\n", c.name, tool.cpuSeconds());
    EXPECT_LT(tool.cpuSeconds(), 1.0) << "spun after the server died";
    for (std::string& l : tool.readUntilEnd(2s)) lines.push_back(std::move(l));
    Tally tally = checkStream(lines);
    EXPECT_EQ(tally.left, 2);
    EXPECT_EQ(tool.pending(), "") << "a torn last line";
  }
}

TEST(ServerFaults, FrozenServerNeitherHangsNorSpins) {
  XServer server;
  ASSERT_TRUE(server.ok());
  Tool::Options o;
  o.env["DISPLAY"] = server.display();
  {
    SCOPED_TRACE("frozen while recording");
    Tool tool(o);
    ASSERT_TRUE(tool.readLine());
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    EXPECT_FALSE(tool.wait(1s)) << "ended while its input was open";
    double cpu = cpuSecondsOf(tool.pid());
    std::printf("[ figures  ] frozen server: %.3f s CPU over a second of waiting\n", cpu);
    EXPECT_LT(cpu, 0.3) << "spins while the server is frozen";
    tool.closeStdin();
    EXPECT_EQ(tool.wait(5s), 0);
    kill(server.pid(), SIGCONT);
  }
  {
    // The connection is accepted, but the server never answers: the tool is
    // stuck in start-up when its parent closes its input.
    SCOPED_TRACE("frozen before start-up");
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    Tool tool(o);
    EXPECT_FALSE(tool.wait(500ms)) << "ended before its input closed";
    tool.closeStdin();
    EXPECT_EQ(tool.wait(10s), 0) << "a start-up stuck on the server outlives its parent";
    EXPECT_LT(tool.cpuSeconds(), 0.5);
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});
    EXPECT_EQ(tool.pending(), "");
    kill(server.pid(), SIGCONT);
  }
}

TEST(ServerFaults, ConnectionBrokenAnywhereInStartUpEndsCleanly) {
  XServer server;
  ASSERT_TRUE(server.ok());
  // Offsets into what follows the setup reply: before, at and after each of
  // the first replies, and on to the end of start-up (the control connection
  // carries about 770 bytes more, the data connection under 100).
  const std::vector<long> offsets[2] = {
      {-2000, -1, 0, 1, 31, 32, 33, 64, 96, 128, 200, 300, 400, 450, 500, 600, 800},
      {-2000, -1, 0, 1, 31, 32, 33, 64, 96},
  };
  int ended[2] = {0, 0};
  for (auto how : {BreakingProxy::How::kClose, BreakingProxy::How::kStopReading}) {
    for (int victim : {0, 1}) {
      for (long offset : offsets[victim]) {
        SCOPED_TRACE(std::string(how == BreakingProxy::How::kClose ? "closed" : "stops reading") +
                     ", connection " + std::to_string(victim) + ", offset " +
                     std::to_string(offset));
        BreakingProxy proxy(server.display(), victim, offset, how);
        ASSERT_TRUE(proxy.ok());
        Tool::Options o;
        o.env["DISPLAY"] = proxy.display();
        Tool tool(o);
        auto first = tool.readLine(5s);
        std::optional<int> status = tool.wait(first && !proxy.broke() ? 100ms : 5s);
        if (!status) {
          // Still recording: the break came after start-up or not at all.
          ASSERT_TRUE(first) << "neither ended nor started";
          if (proxy.broke()) {
            status = tool.wait(5s);
          } else {
            tool.closeStdin();
            status = tool.wait(5s);
          }
        }
        ASSERT_TRUE(status) << "hangs";
        ASSERT_TRUE(*status == 0 || *status == 1) << "ended with status " << *status;
        ++ended[*status];
        if (*status == 1) {
          EXPECT_EQ(tool.readStderr(), kNoMonitor);
          EXPECT_FALSE(first);
        } else {
          ASSERT_TRUE(first);
          EXPECT_TRUE(std::regex_match(*first, kStartRecord)) << *first;
          EXPECT_EQ(tool.readStderr(), "");
        }
        EXPECT_EQ(tool.readUntilEnd(500ms), std::vector<std::string>{});
        EXPECT_EQ(tool.pending(), "");
      }
    }
  }
  // Both outcomes were reached, so the offsets span start-up.
  EXPECT_GT(ended[0], 0);
  EXPECT_GT(ended[1], 0);
}

TEST(ServerFaults, WindowsOnAServerThatStopsAnsweringGivesAnEmptyArray) {
  XServer server;
  ASSERT_TRUE(server.ok());
  // Windows to ask about, so that the listing has a long flight of replies.
  for (int i = 0; i < 50; ++i) {
    xcb_window_t w = xcb_generate_id(server.connection());
    xcb_create_window(server.connection(), XCB_COPY_FROM_PARENT, w, server.root(), 10 * i, 10, 100,
                      100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(server.connection(), w);
  }
  server.sync();
  // Frozen in the connection's setup, at the first replies, and deep in the
  // listing (each window costs some hundreds of bytes of replies).
  for (long offset : {-2000L, 32L, 8000L}) {
    SCOPED_TRACE("frozen after " + std::to_string(offset) + " bytes");
    BreakingProxy proxy(server.display(), 0, offset, BreakingProxy::How::kFreeze);
    ASSERT_TRUE(proxy.ok());
    Tool::Options o;
    o.env["DISPLAY"] = proxy.display();
    o.args = {"--windows"};
    Tool tool(o);
    EXPECT_EQ(tool.wait(15s), 0) << "waits for ever on the server";
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{"[]"});
    EXPECT_EQ(tool.pending(), "");
    EXPECT_EQ(tool.readStderr(200ms), "");
    EXPECT_TRUE(proxy.broke());
  }
  // The whole server frozen: the connection is accepted and never answered.
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  Tool::Options o;
  o.env["DISPLAY"] = server.display();
  o.args = {"--windows"};
  Tool tool(o);
  EXPECT_EQ(tool.wait(15s), 0) << "waits for ever on the server";
  EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{"[]"});
  kill(server.pid(), SIGCONT);
}

}  // namespace
}  // namespace e2e
