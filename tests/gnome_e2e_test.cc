// The GNOME position source on a headless mutter: positions injected through
// a RemoteDesktop session come back from the ScreenCast cursor metadata at
// the right desktop coordinates, and nothing of the source stays on the bus
// or in PipeWire once its process ends, however it ends.
#include <signal.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/mutter_session.h"
#include "tests/clock.h"
#include "tests/tool.h"

namespace e2e {
namespace {

struct Sample {
  double t = 0, x = 0, y = 0;
};

std::optional<Sample> parseSample(const std::string& line) {
  Sample s;
  if (std::sscanf(line.c_str(), "%lf %lf %lf", &s.t, &s.x, &s.y) != 3) return std::nullopt;
  return s;
}

// The position source in a process of its own, in the session.
struct Probe {
  explicit Probe(const MutterSession& mutter) : tool(options(mutter.toolEnvironment())) {}
  static Tool::Options options(std::map<std::string, std::string> env) {
    Tool::Options o;
    o.command = {GNOME_POINTER_PROBE};
    o.env = std::move(env);
    return o;
  }
  // "ready ..." once the streams are consumed, or what it said instead.
  std::string ready() {
    std::optional<std::string> line = tool.readLine(10s);
    return line ? *line : "no line; standard error: " + tool.readStderr();
  }
  // The first sample at (x, y) within the timeout, skipping older ones.
  std::optional<Sample> sampleAt(double x, double y, std::chrono::milliseconds timeout = 5s) {
    double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
    while (monotonicNow() < deadline) {
      std::optional<std::string> line = tool.readLine(
          std::chrono::milliseconds(static_cast<long>((deadline - monotonicNow()) * 1000) + 1));
      if (!line) return std::nullopt;
      std::optional<Sample> s = parseSample(*line);
      if (s && s->x == x && s->y == y) return s;
      if (std::getenv("TRELK_PROBE_TRACE")) std::fprintf(stderr, "sample %s\n", line->c_str());
    }
    return std::nullopt;
  }
  Tool tool;
};

// Waits until the count (asked afresh) is `want`; the last count seen.
std::optional<int> settlesAt(const std::function<std::optional<int>()>& count, int want) {
  std::optional<int> seen;
  for (double deadline = monotonicNow() + 5; monotonicNow() < deadline;) {
    seen = count();
    if (seen == want) return seen;
    std::this_thread::sleep_for(50ms);  // mutter and PipeWire tidy up on their own loops
  }
  return seen;
}

TEST(MutterSession, StartsWithItsInputSession) {
  MutterSession mutter;
  REQUIRE_MUTTER(mutter);
  std::printf("headless mutter ready in %.0f ms\n", mutter.startSeconds() * 1000);
  ASSERT_EQ(mutter.monitors().size(), 1u);
  EXPECT_EQ(mutter.monitors()[0].width, 1280);
  EXPECT_EQ(mutter.monitors()[0].height, 720);
  EXPECT_EQ(mutter.screenCastSessions(), 1);  // the harness's own
  EXPECT_TRUE(mutter.moveTo(10, 10));
}

TEST(GnomePointerSource, InjectedPositionsComeBackExactWithTheirTime) {
  MutterSession mutter;
  REQUIRE_MUTTER(mutter);
  Probe probe(mutter);
  ASSERT_EQ(probe.ready().rfind("ready", 0), 0u) << mutter.log();
  const double points[][2] = {{100, 100}, {640, 360}, {0, 0}, {1279, 719}, {250, 600}, {251, 600}};
  std::vector<double> latencies;
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
    double before = monotonicNow();
    ASSERT_TRUE(mutter.moveTo(p[0], p[1]));
    std::optional<Sample> s = probe.sampleAt(p[0], p[1]);
    double after = monotonicNow();
    ASSERT_TRUE(s) << "no sample at the injected point";
    // pts is the compositor's monotonic time of the frame: between the
    // injection and the line's arrival.
    EXPECT_GE(s->t, before - 0.001);
    EXPECT_LE(s->t, after + 0.001);
    latencies.push_back((after - before) * 1000);
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("move -> sample: median %.1f ms, max %.1f ms\n", latencies[latencies.size() / 2],
              latencies.back());
}

TEST(GnomePointerSource, SecondMonitorGivesDesktopCoordinates) {
  MutterSession mutter(std::vector<MonitorSize>{{1280, 720}, {800, 600}});
  REQUIRE_MUTTER(mutter);
  ASSERT_EQ(mutter.monitors().size(), 2u);
  const MutterSession::Monitor& second = mutter.monitors()[1];
  Probe probe(mutter);
  std::string ready = probe.ready();
  ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
  std::istringstream fields(ready);
  std::string word;
  int streams = -1;
  while (fields >> word) ++streams;
  EXPECT_EQ(streams, 2) << ready;
  const double points[][2] = {
      {second.x + 10.0, second.y + 20.0}, {300, 200}, {second.x + 400.0, second.y + 300.0}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
    ASSERT_TRUE(mutter.moveTo(p[0], p[1]));
    if (probe.sampleAt(p[0], p[1], 1500ms)) continue;
    // mutter 43 at times sends nothing for a single jump onto another
    // monitor, until the pointer moves again there: the next move counts.
    ASSERT_TRUE(mutter.moveTo(p[0] + 1, p[1]));
    EXPECT_TRUE(probe.sampleAt(p[0] + 1, p[1])) << "no sample on this monitor after two moves";
  }
}

TEST(GnomePointerSource, LeavesNoSessionOrNodeBehind) {
  MutterSession mutter;
  REQUIRE_MUTTER(mutter);
  std::optional<int> sessions = mutter.screenCastSessions();
  std::optional<int> nodes = mutter.screenCastNodes();
  ASSERT_TRUE(sessions && nodes);
  struct Case {
    const char* how;
    int signal;  // 0: standard input's end
  } cases[] = {{"standard input's end", 0}, {"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Probe probe(mutter);
    ASSERT_EQ(probe.ready().rfind("ready", 0), 0u);
    EXPECT_EQ(mutter.screenCastSessions(), *sessions + 1);
    EXPECT_EQ(mutter.screenCastNodes(), *nodes + 1);
    if (c.signal) {
      kill(probe.tool.pid(), c.signal);
    } else {
      probe.tool.closeStdin();
    }
    std::optional<int> status = probe.tool.wait();
    if (!c.signal) {
      EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(settlesAt([&] { return mutter.screenCastSessions(); }, *sessions), *sessions);
    EXPECT_EQ(settlesAt([&] { return mutter.screenCastNodes(); }, *nodes), *nodes);
  }
}

TEST(GnomePointerSource, RefusesWithoutScreenCast) {
  // A bus without mutter: the probe names what is missing.
  MutterSession mutter;
  REQUIRE_MUTTER(mutter);
  std::map<std::string, std::string> env = mutter.toolEnvironment();
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  Tool tool(Probe::options(env));
  EXPECT_EQ(tool.wait(), 1);
  EXPECT_NE(tool.readStderr().find("bus"), std::string::npos);
}

}  // namespace
}  // namespace e2e
