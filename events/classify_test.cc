#include "events/classify.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/throttle.h"
#include "startup/timebase.h"
#include "tests/desktop_fake.h"

namespace events {
namespace {

using Lines = std::vector<std::string>;

constexpr double kStarted = 100;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first movement of every case is written at once; the second comes 5 ms
// later on the throttle clock and stays parked until something flushes it.
const char kFirstMove[] = R"({"t":0.5000,"k":"m","x":1.0,"y":2.0})";
const char kParkedMove[] = R"({"t":0.5050,"k":"m","x":3.0,"y":4.0})";

class Classify : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    fake::reset();
    fake::desktop().uptime = kStarted;
    startup::fixTimeBases();
    resetThrottle();
    fake::desktop().eventLocation = platform::CGPoint{7, 8};  // the pointer now
  }

  // An event `t` seconds after start-up at (100, 200).
  static platform::Event event(std::uint64_t type, double t = 1.5) {
    platform::Event e;
    e.type = type;
    e.timestamp = kStarted + t;
    e.location = platform::CGPoint{100, 200};
    return e;
  }

  static platform::Event wheel(bool precise, double scrollingDeltaY, double deltaY) {
    platform::Event e = event(platform::kScrollWheel);
    e.hasPreciseScrollingDeltas = precise;
    e.scrollingDeltaY = scrollingDeltaY;
    e.deltaY = deltaY;
    return e;
  }

  // Writes kFirstMove and parks the movement of kParkedMove.
  void parkAMove() {
    fake::desktop().uptime = kStarted + 0.5;
    handle(at(event(platform::kMouseMoved, 0.5), 1, 2));
    fake::desktop().uptime = kStarted + 0.505;
    handle(at(event(platform::kMouseMoved, 0.505), 3, 4));
    ASSERT_EQ(fake::lines(), Lines{kFirstMove});
  }

  static platform::Event at(platform::Event e, double x, double y) {
    e.location = platform::CGPoint{x, y};
    return e;
  }
};

TEST_F(Classify, ButtonsWriteTheirKindAndMarkerAfterTheParkedMove) {
  struct Case {
    std::uint64_t type;
    const char* line;
  };
  const Case cases[] = {
      {platform::kLeftMouseDown, R"({"t":1.5000,"k":"d","x":100.0,"y":200.0})"},
      {platform::kLeftMouseUp, R"({"t":1.5000,"k":"u","x":100.0,"y":200.0})"},
      {platform::kRightMouseDown, R"({"t":1.5000,"k":"d","x":100.0,"y":200.0,"b":2})"},
      {platform::kRightMouseUp, R"({"t":1.5000,"k":"u","x":100.0,"y":200.0,"b":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    start();
    parkAMove();
    handle(event(c.type));
    EXPECT_EQ(fake::lines(), (Lines{kFirstMove, kParkedMove, c.line}));
  }
}

TEST_F(Classify, RecordTimeIsNeverBelowZero) {
  struct Case {
    double timestamp;
    const char* t;
  };
  const Case cases[] = {
      {kStarted + 0.25, "0.2500"},
      {kStarted, "0.0000"},
      {kStarted - 3, "0.0000"},
      {kStarted + 0.00004, "0.0000"},
      {-std::numeric_limits<double>::infinity(), "0.0000"},
      {kNaN, "0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp);
    start();
    platform::Event e = event(platform::kLeftMouseDown);
    e.timestamp = c.timestamp;
    handle(e);
    EXPECT_EQ(fake::lines(),
              Lines{std::string(R"({"t":)") + c.t + R"(,"k":"d","x":100.0,"y":200.0})"});
  }
}

TEST_F(Classify, WheelAmountsAndTheirFlush) {
  struct Case {
    const char* name;
    platform::Event event;
    std::optional<const char*> dy;  // nothing: no record and no flush
  };
  const Case cases[] = {
      {"precise up", wheel(true, 3.0, 99), "-3.0"},
      {"precise down", wheel(true, -1.5, 99), "1.5"},
      {"notch up", wheel(false, 99, 1.0), "-40.0"},
      {"half notch down", wheel(false, 99, -0.5), "20.0"},
      {"tiny but not zero", wheel(true, 0.04, 0), "-0.0"},
      {"precise zero, deltaY ignored", wheel(true, 0.0, 1.0), std::nullopt},
      {"precise negative zero", wheel(true, -0.0, 0), std::nullopt},
      {"coarse zero, scrollingDeltaY ignored", wheel(false, 5.0, 0.0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    parkAMove();
    handle(c.event);
    if (c.dy) {
      EXPECT_EQ(
          fake::lines(),
          (Lines{kFirstMove, kParkedMove,
                 std::string(R"({"t":1.5000,"k":"w","x":100.0,"y":200.0,"dy":)") + *c.dy + "}"}));
    } else {
      // The movement stays parked until its block writes it.
      EXPECT_EQ(fake::lines(), Lines{kFirstMove});
      fake::advance(1);
      EXPECT_EQ(fake::lines(), (Lines{kFirstMove, kParkedMove}));
    }
  }
}

TEST_F(Classify, OtherTypesAreDroppedWithoutAFlush) {
  for (std::uint64_t type : {0ull, 8ull, 21ull, 23ull, 25ull, 26ull, 27ull, 1ull << 40}) {
    SCOPED_TRACE(type);
    start();
    parkAMove();
    platform::Event e = wheel(false, 1, 1);  // wheel amounts must not matter
    e.type = type;
    handle(e);
    EXPECT_EQ(fake::lines(), Lines{kFirstMove});
    fake::advance(1);
    EXPECT_EQ(fake::lines(), (Lines{kFirstMove, kParkedMove}));
  }
}

TEST_F(Classify, MovementsAndDragsGoToTheThrottle) {
  for (std::uint64_t type :
       {platform::kMouseMoved, platform::kLeftMouseDragged, platform::kRightMouseDragged}) {
    SCOPED_TRACE(type);
    start();
    fake::desktop().uptime = kStarted + 0.5;
    handle(at(event(type, 0.5), 1, 2));
    fake::desktop().uptime = kStarted + 0.505;
    handle(at(event(type, 0.505), 3, 4));
    EXPECT_EQ(fake::lines(), Lines{kFirstMove});
    EXPECT_EQ(fake::desktop().timers.size(), 1u);
    fake::advance(1);
    EXPECT_EQ(fake::lines(), (Lines{kFirstMove, kParkedMove}));
  }
}

TEST_F(Classify, EventsWithoutALocationUseThePointerNow) {
  struct Case {
    platform::Event event;
    const char* line;
  };
  const Case cases[] = {
      {event(platform::kRightMouseDown), R"({"t":1.5000,"k":"d","x":7.0,"y":8.0,"b":2})"},
      {event(platform::kLeftMouseDragged), R"({"t":1.5000,"k":"m","x":7.0,"y":8.0})"},
      {wheel(false, 0, -1), R"({"t":1.5000,"k":"w","x":7.0,"y":8.0,"dy":40.0})"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.line);
    start();
    c.event.location.reset();
    handle(c.event);
    EXPECT_EQ(fake::lines(), Lines{c.line});
  }
}

}  // namespace
}  // namespace events
