// The record stream of the real binary on a private Xvfb, driven through
// XTest: buttons, the wheel, drags, a pointer mapping changed while it runs,
// and a flood of motion that the throttle must thin out to the newest.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/xserver.h"

namespace e2e {
namespace {

constexpr double kBetween = 1.0 / 60.0;

// X server times are whole milliseconds, cut down, and the start record's
// epoch has four decimals: what a record time may miss the injection by.
constexpr double kSlack = 0.003;

// Wall clock minus monotonic clock, read back to back.
double wallMinusMonotonic() {
  double before = monotonicNow();
  double wall = wallNow();
  double after = monotonicNow();
  return wall - (before + after) / 2;
}

// One record line read back. `text` is the line as written.
struct Record {
  std::string text;
  double t = 0;
  std::string k;
  double x = 0;
  double y = 0;
};

// The record a line holds, or nothing when it is not one whole JSON object
// with a numeric "t", "x", "y" and a text "k".
std::optional<Record> parse(const std::string& line) {
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  for (const char* key : {"t", "x", "y"}) {
    if (!j.contains(key) || !j[key].is_number()) return std::nullopt;
  }
  if (!j.contains("k") || !j["k"].is_string()) return std::nullopt;
  return Record{line, j["t"].get<double>(), j["k"].get<std::string>(), j["x"].get<double>(),
                j["y"].get<double>()};
}

// When one input happened: sent no earlier than `before`, processed by the
// server no later than `after` (monotonic seconds).
struct Injected {
  double before = 0;
  double after = 0;
};

class Stream : public SharedServer {
 protected:
  static void SetUpTestSuite() {
    SharedServer::SetUpTestSuite();
    if (!server->ok()) return;
    // A desktop has clients that take pointer input, so the server writes to
    // someone after each event. RECORD's data leaves the server only with such
    // a write: on a bare server with no such client it waits for the next one
    // (see the README). The harness's connection plays that client.
    std::uint32_t events =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    xcb_change_window_attributes(server->connection(), server->root(), XCB_CW_EVENT_MASK, &events);
    server->sync();
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SharedServer::SetUp());
    server->move(640, 400);
    tool = std::make_unique<Tool>(options());
    std::optional<std::string> first = tool->readLine();
    ASSERT_TRUE(first) << "no start record";
    nlohmann::json start = nlohmann::json::parse(*first, nullptr, false);
    ASSERT_TRUE(start.is_object() && start.contains("epoch")) << *first;
    // The monotonic time that goes with a "t" of 0.
    started = start["epoch"].get<double>() - wallMinusMonotonic();
  }

  void TearDown() override {
    if (!tool) return;
    tool->closeStdin();
    EXPECT_EQ(tool->wait(), 0);
    EXPECT_EQ(tool->pending(), "") << "a torn last line";
  }

  Injected button(int b, bool down) {
    Injected when{monotonicNow(), 0};
    server->buttonNoSync(b, down);
    server->sync();
    when.after = monotonicNow();
    return when;
  }

  Injected click(int b) {
    Injected when{monotonicNow(), 0};
    server->click(b);
    when.after = monotonicNow();
    return when;
  }

  // The next record; a failure when none comes in time or the line is not one.
  Record next() {
    std::optional<std::string> line = tool->readLine();
    if (!line) {
      ADD_FAILURE() << "no record came";
      return {};
    }
    std::optional<Record> r = parse(*line);
    if (!r) {
      ADD_FAILURE() << "not a record: " << *line;
      return {"", -1, "?"};
    }
    return *r;
  }

  // Moves the pointer there and reads records up to the move record for it.
  void moveTo(int x, int y) {
    server->move(x, y);
    for (;;) {
      Record r = next();
      ASSERT_EQ(r.k, "m") << r.text;
      if (r.x == x && r.y == y) return;
    }
  }

  // The record's time is the injection's, on the monotonic clock.
  void expectTime(const Record& r, const Injected& when) {
    EXPECT_GE(r.t, when.before - started - kSlack) << r.text;
    EXPECT_LE(r.t, when.after - started + kSlack) << r.text;
  }

  // Two records lie as far apart as their injections did.
  static void expectGap(const Record& a, const Record& b, const Injected& first,
                        const Injected& second) {
    EXPECT_GE(b.t - a.t, second.before - first.after - kSlack) << a.text << " " << b.text;
    EXPECT_LE(b.t - a.t, second.after - first.before + kSlack) << a.text << " " << b.text;
  }

  std::unique_ptr<Tool> tool;
  double started = 0;
};

// The exact text of a button record at (x, y).
std::regex buttonLine(const char* kind, int x, int y, bool right) {
  return std::regex(std::string(R"(\{"t":\d+\.\d{4},"k":")") + kind + R"(","x":)" +
                    std::to_string(x) + R"(\.0,"y":)" + std::to_string(y) + R"(\.0)" +
                    (right ? R"(,"b":2)" : "") + R"(\})");
}

TEST_F(Stream, ClicksGiveADownAndAnUpAtTheirPosition) {
  struct Case {
    int button;
    bool right;
  };
  for (Case c : {Case{1, false}, Case{3, true}}) {
    SCOPED_TRACE(c.button);
    moveTo(100, 200);
    Injected down = button(c.button, true);
    // A gap that the record times must show.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Injected up = button(c.button, false);
    Record d = next();
    Record u = next();
    EXPECT_TRUE(std::regex_match(d.text, buttonLine("d", 100, 200, c.right))) << d.text;
    EXPECT_TRUE(std::regex_match(u.text, buttonLine("u", 100, 200, c.right))) << u.text;
    expectTime(d, down);
    expectTime(u, up);
    expectGap(d, u, down, up);
  }
}

TEST_F(Stream, EachEventIsWrittenWithoutWaitingForAnother) {
  moveTo(100, 200);
  // No round trip after the input, and nothing follows it: each record must
  // come out on its own, not with the next event or a later timer.
  struct Case {
    const char* name;
    void (*inject)(XServer&);
    std::regex line;
  };
  const Case cases[] = {
      {"press", [](XServer& x) { x.buttonNoSync(1, true); }, buttonLine("d", 100, 200, false)},
      {"release", [](XServer& x) { x.buttonNoSync(1, false); }, buttonLine("u", 100, 200, false)},
      {"notch",
       [](XServer& x) {
         x.buttonNoSync(5, true);
         x.buttonNoSync(5, false);
       },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"w","x":100\.0,"y":200\.0,"dy":40\.0\})")},
      {"move", [](XServer& x) { x.moveNoSync(140, 250); },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"m","x":140\.0,"y":250\.0\})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject(*server);
    xcb_flush(server->connection());
    std::optional<std::string> line = tool->readLine(2s);
    ASSERT_TRUE(line) << "held back";
    EXPECT_TRUE(std::regex_match(*line, c.line)) << *line;
  }
}

TEST_F(Stream, WheelNotchesGiveFortyPerNotch) {
  moveTo(321, 123);
  struct Case {
    int button;
    const char* dy;
  };
  for (Case c : {Case{4, "-40.0"}, Case{5, "40.0"}, Case{4, "-40.0"}}) {
    SCOPED_TRACE(c.button);
    Injected when = click(c.button);
    Record w = next();
    std::regex exact(std::string(R"(\{"t":\d+\.\d{4},"k":"w","x":321\.0,"y":123\.0,"dy":)") + c.dy +
                     R"(\})");
    EXPECT_TRUE(std::regex_match(w.text, exact)) << w.text;
    expectTime(w, when);
  }
}

TEST_F(Stream, SidewaysWheelMiddleAndOtherButtonsGiveNothing) {
  moveTo(300, 300);
  click(6);
  click(7);
  click(2);
  click(8);
  // A middle-button drag is an other-button drag: no move records either.
  server->press(2);
  server->move(310, 310);
  server->move(320, 320);
  server->release(2);
  // The next records in the stream must be this click's.
  click(1);
  Record d = next();
  Record u = next();
  EXPECT_TRUE(std::regex_match(d.text, buttonLine("d", 320, 320, false))) << d.text;
  EXPECT_TRUE(std::regex_match(u.text, buttonLine("u", 320, 320, false))) << u.text;
}

// A window that takes pointer input itself, over the whole screen, as an
// application's window under the pointer does.
class PointerWindow {
 public:
  explicit PointerWindow(XServer& x) : c_(x.connection()), id_(xcb_generate_id(c_)) {
    std::uint32_t events =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, x.root(), 0, 0, 1280, 800, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_map_window(c_, id_);
    x.sync();
  }
  ~PointerWindow() {
    xcb_destroy_window(c_, id_);
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t id_;
};

TEST_F(Stream, MiddleDragGivesNoMoveWhenThePressAndMotionComeTogether) {
  PointerWindow window(*server);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    moveTo(500 + round, 500);
    // The press and the first motion in one batch: the server records that
    // motion with the state from before the press.
    server->buttonNoSync(2, true);
    xcb_warp_pointer(server->connection(), XCB_NONE, server->root(), 0, 0, 0, 0, 600, 610 + round);
    server->sync();
    server->move(620, 630 + round);
    server->release(2);
    // The next records in the stream must be this click's.
    click(1);
    Record d = next();
    Record u = next();
    EXPECT_TRUE(std::regex_match(d.text, buttonLine("d", 620, 630 + round, false))) << d.text;
    EXPECT_TRUE(std::regex_match(u.text, buttonLine("u", 620, 630 + round, false))) << u.text;
  }
}

TEST_F(Stream, MiddleButtonHeldAtStartStillDrags) {
  moveTo(400, 400);
  server->press(2);
  Tool::Options o;
  o.env["DISPLAY"] = server->display();
  Tool late(o);
  ASSERT_TRUE(late.readLine()) << "no start record";
  server->move(410, 420);
  server->move(430, 440);
  server->release(2);
  server->click(1);
  auto d = late.readLine();
  auto u = late.readLine();
  ASSERT_TRUE(d && u);
  EXPECT_TRUE(std::regex_match(*d, buttonLine("d", 430, 440, false))) << *d;
  EXPECT_TRUE(std::regex_match(*u, buttonLine("u", 430, 440, false))) << *u;
  late.closeStdin();
  EXPECT_EQ(late.wait(), 0);
}

TEST_F(Stream, DragsGiveMovesWhileTheButtonIsHeld) {
  struct Case {
    int button;
    bool right;
  };
  for (Case c : {Case{1, false}, Case{3, true}}) {
    SCOPED_TRACE(c.button);
    moveTo(200, 300);
    server->press(c.button);
    for (int i = 1; i <= 5; ++i) server->move(200 + 10 * i, 300 + 5 * i);
    server->release(c.button);
    Record d = next();
    EXPECT_TRUE(std::regex_match(d.text, buttonLine("d", 200, 300, c.right))) << d.text;
    std::vector<Record> moves;
    Record r;
    while ((r = next()).k == "m") moves.push_back(r);
    // The release flushes what the throttle held, so the last move is the
    // last position, and it comes before the release.
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().x, 250);
    EXPECT_EQ(moves.back().y, 325);
    for (const Record& m : moves) EXPECT_TRUE(m.x > 200 && m.x <= 250) << m.text;
    EXPECT_TRUE(std::regex_match(r.text, buttonLine("u", 250, 325, c.right))) << r.text;
  }
}

// The server's pointer mapping, one entry per physical button.
std::vector<std::uint8_t> pointerMapping(xcb_connection_t* c) {
  xcb_get_pointer_mapping_reply_t* reply =
      xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr);
  if (!reply) return {};
  const std::uint8_t* map = xcb_get_pointer_mapping_map(reply);
  std::vector<std::uint8_t> all(map, map + xcb_get_pointer_mapping_map_length(reply));
  free(reply);
  return all;
}

bool setPointerMapping(xcb_connection_t* c, const std::vector<std::uint8_t>& map) {
  xcb_set_pointer_mapping_reply_t* reply = xcb_set_pointer_mapping_reply(
      c, xcb_set_pointer_mapping(c, static_cast<std::uint8_t>(map.size()), map.data()), nullptr);
  bool ok = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
  free(reply);
  return ok;
}

TEST_F(Stream, LeftHandedMappingSwapsLeftAndRight) {
  moveTo(100, 200);
  click(1);
  EXPECT_TRUE(std::regex_match(next().text, buttonLine("d", 100, 200, false)));
  EXPECT_TRUE(std::regex_match(next().text, buttonLine("u", 100, 200, false)));

  std::vector<std::uint8_t> normal = pointerMapping(server->connection());
  ASSERT_GE(normal.size(), 3u);
  std::vector<std::uint8_t> leftHanded = normal;
  leftHanded[0] = 3;
  leftHanded[2] = 1;
  ASSERT_TRUE(setPointerMapping(server->connection(), leftHanded));

  struct Case {
    int physical;
    bool right;
  };
  for (Case c : {Case{1, true}, Case{3, false}}) {
    SCOPED_TRACE(c.physical);
    click(c.physical);
    Record d = next();
    Record u = next();
    EXPECT_TRUE(std::regex_match(d.text, buttonLine("d", 100, 200, c.right))) << d.text;
    EXPECT_TRUE(std::regex_match(u.text, buttonLine("u", 100, 200, c.right))) << u.text;
  }
  EXPECT_TRUE(setPointerMapping(server->connection(), normal));
}

// An application that swaps the mapping in the same flush as a release:
// the server handles the release first, so it must keep its press's
// button, whichever connection of the tool's hears of the change first.
TEST_F(Stream, AMappingChangeRightAfterAReleaseLeavesTheClickItsButton) {
  moveTo(100, 200);
  xcb_connection_t* c = server->connection();
  std::vector<std::uint8_t> normal = pointerMapping(c);
  ASSERT_GE(normal.size(), 3u);
  std::vector<std::uint8_t> swapped = normal;
  std::swap(swapped[0], swapped[2]);
  constexpr int kClicks = 40;
  int relabelled = 0;
  for (int i = 0; i < kClicks; ++i) {
    SCOPED_TRACE(i);
    bool right = i % 2 == 1;  // the swapped mapping is in force
    const std::vector<std::uint8_t>& change = right ? normal : swapped;
    server->press(1);
    Record d = next();
    server->buttonNoSync(1, false);
    auto cookie =
        xcb_set_pointer_mapping(c, static_cast<std::uint8_t>(change.size()), change.data());
    xcb_flush(c);
    Record u = next();
    xcb_set_pointer_mapping_reply_t* reply = xcb_set_pointer_mapping_reply(c, cookie, nullptr);
    ASSERT_TRUE(reply && reply->status == XCB_MAPPING_STATUS_SUCCESS);
    free(reply);
    ASSERT_TRUE(std::regex_match(d.text, buttonLine("d", 100, 200, right))) << d.text;
    if (!std::regex_match(u.text, buttonLine("u", 100, 200, right))) ++relabelled;
  }
  EXPECT_EQ(relabelled, 0) << "of " << kClicks << " releases written as the other button";
  EXPECT_TRUE(setPointerMapping(c, normal));
}

// Position of the i-th movement of the flood; no two are alike.
int floodX(int i) { return 100 + i % 800; }
int floodY(int i) { return 100 + 50 * (i / 800); }

TEST_F(Stream, MotionFloodIsThrottledToTheNewestPosition) {
  moveTo(50, 50);
  constexpr int kMoves = 2000;  // 2 s at 1000 Hz
  std::vector<double> sent(kMoves);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < kMoves; ++i) {
    // Pacing the input, not waiting for the tool.
    timespec due = start;
    due.tv_nsec += static_cast<long>(i % 1000) * 1000000L;
    due.tv_sec += i / 1000 + due.tv_nsec / 1000000000L;
    due.tv_nsec %= 1000000000L;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    sent[i] = monotonicNow();
    server->moveNoSync(floodX(i), floodY(i));
    xcb_flush(server->connection());
  }
  server->sync();
  double injected = monotonicNow();

  // The newest position is held back for at most one interval.
  std::vector<Record> records;
  double lastSeen = 0;
  for (;;) {
    std::optional<std::string> line = tool->readLine();
    ASSERT_TRUE(line) << "the last position never came; " << records.size() << " records";
    lastSeen = monotonicNow();
    std::optional<Record> r = parse(*line);
    ASSERT_TRUE(r) << "not a whole record: " << *line;
    records.push_back(*r);
    if (r->x == floodX(kMoves - 1) && r->y == floodY(kMoves - 1)) break;
  }
  tool->closeStdin();
  EXPECT_EQ(tool->wait(), 0);
  for (const std::string& line : tool->readUntilEnd()) {
    std::optional<Record> r = parse(line);
    ASSERT_TRUE(r) << "not a whole record: " << line;
    records.push_back(*r);
  }
  EXPECT_EQ(records.back().x, floodX(kMoves - 1)) << "a move after the last one";

  const std::regex moveLine(R"(\{"t":\d+\.\d{4},"k":"m","x":\d+\.0,"y":\d+\.0\})");
  double previousT = 0;
  int previousIndex = -1;
  for (const Record& r : records) {
    ASSERT_TRUE(std::regex_match(r.text, moveLine)) << r.text;
    EXPECT_GE(r.t, previousT) << "time went backwards at " << r.text;
    previousT = r.t;
    // Each record is one of the injected movements, in the order they came.
    int index = (static_cast<int>(r.y) - 100) / 50 * 800 + (static_cast<int>(r.x) - 100);
    ASSERT_TRUE(index >= 0 && index < kMoves && floodX(index) == r.x && floodY(index) == r.y)
        << r.text;
    EXPECT_GT(index, previousIndex) << r.text;
    previousIndex = index;
    EXPECT_GE(r.t, sent[index] - started - kSlack) << r.text;
    EXPECT_LE(r.t, injected - started + kSlack) << r.text;
  }

  // At most one record per interval of the time the tool had; and, with
  // generous room for a busy machine, not much fewer: on a loaded machine
  // each timer that fires late moves every later interval, so 0.85 of the
  // ideal count was seen to fail by a record with the tool working right.
  double span = lastSeen - sent[0];
  double mostPossible = span / kBetween + 1;
  double floodTime = injected - sent[0];
  double cpu = tool->cpuSeconds();
  std::cout << "flood of " << kMoves << " moves in " << floodTime << " s gave " << records.size()
            << " move records (at most " << mostPossible << "); the tool used " << cpu
            << " s of CPU\n";
  EXPECT_LE(static_cast<double>(records.size()), mostPossible);
  EXPECT_GE(static_cast<double>(records.size()), 0.6 * floodTime / kBetween);
}

}  // namespace
}  // namespace e2e
