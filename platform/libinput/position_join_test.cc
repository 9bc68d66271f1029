#include "platform/libinput/position_join.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace pointers {
namespace {

using Kind = PointerEvent::Kind;

// KWin's script: one position per motion, with no time, within 100 ms of
// the motion; mutter's screen cast: samples at its frames, with their times.
constexpr JoinRules kKWin = {0.010, Positions::kOnePerMotion, 0.1};
constexpr JoinRules kGnome = {0.1, Positions::kSampledAtFrames};

PointerEvent button(double time, bool pressed = true, std::uint32_t code = BTN_LEFT) {
  PointerEvent e;
  e.kind = Kind::kButton;
  e.time = time;
  e.button = code;
  e.pressed = pressed;
  return e;
}

PointerEvent scroll(double time, double dy) {
  PointerEvent e;
  e.kind = Kind::kScroll;
  e.time = time;
  e.dy = dy;
  return e;
}

// One joined event as expected: its kind and time, and where it is (no
// place: before the first position).
struct Expected {
  Kind kind;
  double time;
  std::optional<platform::CGPoint> at = std::nullopt;
};

void expectJoined(const std::vector<Joined>& out, const std::vector<Expected>& expected) {
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].event.kind, expected[i].kind);
    EXPECT_DOUBLE_EQ(out[i].event.time, expected[i].time);
    ASSERT_EQ(out[i].at.has_value(), expected[i].at.has_value());
    if (expected[i].at) {
      EXPECT_EQ(out[i].at->x, expected[i].at->x);
      EXPECT_EQ(out[i].at->y, expected[i].at->y);
    }
  }
}

std::vector<Joined> taken(PositionJoin& join, double now) {
  std::vector<Joined> out;
  join.take(now, out);
  return out;
}

// When an event read at `arrival`, after a motion at `motion` that has had
// no position, stops waiting.
double waitEnd(JoinRules rules, double motion, double arrival) {
  return std::max(arrival + rules.wait, motion + rules.answerWithin);
}

// A position's frame time: GNOME's samples have one, KWin's positions none.
std::optional<double> frame(JoinRules rules, double time) {
  if (rules.positions == Positions::kSampledAtFrames) return time;
  return std::nullopt;
}

// The pointer at rest at (100, 100): a position that came at 1.01 (a frame
// of 1.0 for GNOME), its move taken.
PositionJoin atRest(JoinRules rules) {
  PositionJoin join(rules);
  join.position({100, 100}, 1.01, frame(rules, 1.0));
  taken(join, 1.01);
  return join;
}

// At rest, then a motion of the devices at 1.5 whose position has not come.
PositionJoin afterAMotion(JoinRules rules) {
  PositionJoin join = atRest(rules);
  join.motion(1.5);
  return join;
}

TEST(PositionJoin, AnEventWithNothingToWaitForGoesAtOnce) {
  // A press with no motion before it goes at once, at the newest position
  // (none before the first). So does one stamped before a motion that was
  // read with it: the motion came after the press.
  struct Case {
    const char* name;
    JoinRules rules;
    bool positionFirst;      // (100, 100) shown at 1.0, came at 1.01
    bool motionAfterAPress;  // a motion at 2.002 read before the press at 2.0
  } cases[] = {
      {"KWin, no position yet", kKWin, false, false},
      {"KWin, a motion after the press", kKWin, false, true},
      {"KWin, at rest", kKWin, true, false},
      {"GNOME, no position yet", kGnome, false, false},
      {"GNOME, a motion after the press", kGnome, true, true},
      {"GNOME, at rest", kGnome, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionJoin join(c.rules);
    EXPECT_FALSE(join.latest());
    std::vector<Expected> expected;
    std::optional<platform::CGPoint> at;
    if (c.positionFirst) {
      join.position({100, 100}, 1.01, frame(c.rules, 1.0));
      at = platform::CGPoint{100, 100};
      expected.push_back(
          {Kind::kMotion, c.rules.positions == Positions::kOnePerMotion ? 1.01 : 1.0, at});
    }
    if (c.motionAfterAPress) join.motion(2.002);
    join.offer(button(2.0), 2.003);
    expected.push_back({Kind::kButton, 2.0, at});
    expectJoined(taken(join, 2.003), expected);
    EXPECT_FALSE(join.deadline());
    join.position({5, 6}, 3.0, frame(c.rules, 3.0));
    ASSERT_TRUE(join.latest());
    EXPECT_EQ(join.latest()->x, 5);
    EXPECT_EQ(join.latest()->y, 6);
  }
}

TEST(PositionJoin, APressAfterAMotionWaitsForThePositionThatAnswersIt) {
  {
    SCOPED_TRACE("KWin: the next position answers it, its move at the motion's time");
    PositionJoin join(kKWin);
    join.motion(1.000);
    join.offer(button(1.001), 1.0012);
    EXPECT_TRUE(taken(join, 1.0012).empty());
    ASSERT_TRUE(join.deadline());
    EXPECT_DOUBLE_EQ(*join.deadline(), waitEnd(kKWin, 1.000, 1.0012));
    join.position({50, 60}, 1.0015);
    expectJoined(taken(join, 1.0015),
                 {{Kind::kMotion, 1.000, {{50, 60}}}, {Kind::kButton, 1.001, {{50, 60}}}});
    EXPECT_FALSE(join.deadline());
    // Answered: the release after it goes at once.
    join.offer(button(1.05, false), 1.05);
    EXPECT_EQ(taken(join, 1.05).size(), 1u);
  }
  {
    SCOPED_TRACE("GNOME: the first sample of a frame at or after the motion answers it");
    PositionJoin join = afterAMotion(kGnome);
    join.offer(button(1.52), 1.521);
    EXPECT_TRUE(taken(join, 1.53).empty());
    ASSERT_TRUE(join.deadline());
    EXPECT_DOUBLE_EQ(*join.deadline(), 1.521 + kGnome.wait);
    // A frame from before the motion does not answer it: its move goes, the
    // press still waits.
    join.position({150, 150}, 1.54, 1.49);
    expectJoined(taken(join, 1.54), {{Kind::kMotion, 1.49, {{150, 150}}}});
    // The frame after the motion: the press takes its position and goes
    // first, being older.
    join.position({200, 210}, 1.57, 1.55);
    expectJoined(taken(join, 1.57),
                 {{Kind::kButton, 1.52, {{200, 210}}}, {Kind::kMotion, 1.55, {{200, 210}}}});
    EXPECT_FALSE(join.deadline());
  }
}

// mutter sends a frame whenever the screen changes: frames with the pointer
// where it was give no move, with or without a button held, and still bring
// a waiting press its position.
TEST(PositionJoin, FramesAtTheSamePositionGiveNoMove) {
  PositionJoin join = atRest(kGnome);
  join.position({100, 100}, 1.04, 1.03);
  EXPECT_TRUE(taken(join, 1.04).empty());
  join.motion(1.05);
  join.offer(button(1.06), 1.061);
  EXPECT_TRUE(taken(join, 1.061).empty());
  join.position({100, 100}, 1.08, 1.07);
  expectJoined(taken(join, 1.08), {{Kind::kButton, 1.06, {{100, 100}}}});
  EXPECT_FALSE(join.deadline());
  join.position({100, 100}, 1.11, 1.10);
  EXPECT_TRUE(taken(join, 1.11).empty());
  join.position({101, 100}, 1.14, 1.13);
  expectJoined(taken(join, 1.14), {{Kind::kMotion, 1.13, {{101, 100}}}});
}

TEST(PositionJoin, APressInTheSameFrameAsAMotionGoesAfterItsMove) {
  // KWin: a mouse reports a motion and a button in one frame, with one
  // time. The press waits for the position, and the move goes first.
  PositionJoin join(kKWin);
  join.motion(1.0);
  join.offer(button(1.0), 1.0003);
  EXPECT_TRUE(taken(join, 1.0003).empty());
  join.position({9, 9}, 1.001);
  expectJoined(taken(join, 1.001),
               {{Kind::kMotion, 1.0, {{9, 9}}}, {Kind::kButton, 1.0, {{9, 9}}}});
}

TEST(PositionJoin, EventsAfterAHeldOneWaitWithItInOrder) {
  // A motion, a press held for its position and wheel steps behind it, read
  // in one batch; the position answers all of them.
  struct Case {
    const char* name;
    JoinRules rules;
    double moveTime;  // of the answering position's move
  } cases[] = {{"KWin", kKWin, 2.0}, {"GNOME", kGnome, 2.0035}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionJoin join(c.rules);
    PointerEvent motion;
    motion.time = 2.0;
    join.read({motion, button(2.001), scroll(2.002, 40), scroll(2.003, 40)}, 2.003);
    EXPECT_TRUE(taken(join, 2.003).empty());
    join.position({7, 8}, 2.004, frame(c.rules, 2.0035));
    std::vector<Expected> events = {{Kind::kButton, 2.001, {{7, 8}}},
                                    {Kind::kScroll, 2.002, {{7, 8}}},
                                    {Kind::kScroll, 2.003, {{7, 8}}}};
    // The move goes in time order among them.
    std::vector<Expected> expected = events;
    auto after = expected.begin();
    while (after != expected.end() && after->time < c.moveTime) ++after;
    expected.insert(after, {Kind::kMotion, c.moveTime, {{7, 8}}});
    std::vector<Joined> out = taken(join, 2.004);
    expectJoined(out, expected);
    for (const Joined& j : out) {
      if (j.event.kind == Kind::kScroll) {
        EXPECT_EQ(j.event.dy, 40);
      }
    }
  }
}

TEST(PositionJoin, AnEventBehindAHeldOneWaitsEvenWhenItNeedNot) {
  // A wheel step stamped before a motion read after it would go at once on
  // its own; behind a held press it waits, so the order holds.
  for (const JoinRules& rules : {kKWin, kGnome}) {
    SCOPED_TRACE(rules.wait);
    PositionJoin join(rules);
    join.motion(1.0);
    join.offer(button(1.001), 1.001);
    join.motion(1.003);
    join.offer(scroll(1.002, 40), 1.004);
    EXPECT_TRUE(taken(join, 1.004).empty());
    expectJoined(taken(join, waitEnd(rules, 1.0, 1.001)),
                 {{Kind::kButton, 1.001, std::nullopt}, {Kind::kScroll, 1.002, std::nullopt}});
  }
}

TEST(PositionJoin, TheWaitIsBoundedAndKeepsTheOrder) {
  // No position answers the motion (KWin: a motion at the desktop's edge
  // moves nothing; GNOME: the frame is late). The held events go when the
  // first one's wait is over, at the position known then, in order. Under
  // KWin's rules the motion then counts as answered; under GNOME's the next
  // press waits for its frame again.
  struct Case {
    const char* name;
    JoinRules rules;
    bool nextPressWaits;
  } cases[] = {{"KWin", kKWin, false}, {"GNOME", kGnome, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionJoin join = afterAMotion(c.rules);
    join.offer(button(1.52, true, BTN_RIGHT), 1.52);
    join.offer(scroll(1.53, 40), 1.53);  // behind the press
    double until = waitEnd(c.rules, 1.5, 1.52);
    EXPECT_DOUBLE_EQ(*join.deadline(), until);
    EXPECT_TRUE(taken(join, until - 1e-6).empty());
    std::vector<Joined> out = taken(join, until);
    expectJoined(out, {{Kind::kButton, 1.52, {{100, 100}}}, {Kind::kScroll, 1.53, {{100, 100}}}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].event.button, static_cast<std::uint32_t>(BTN_RIGHT));
    EXPECT_EQ(out[1].event.dy, 40);
    EXPECT_FALSE(join.deadline());
    join.offer(button(until + 0.01, false, BTN_RIGHT), until + 0.01);
    EXPECT_EQ(taken(join, until + 0.01).empty(), c.nextPressWaits);
    EXPECT_EQ(join.deadline().has_value(), c.nextPressWaits);
  }
}

TEST(PositionJoin, KWinsPositionIsAwaitedUntilLongAfterTheMotion) {
  // KWin runs late on a loaded machine: the position of a motion came
  // 15-65 ms after a press read at once after it. A press read soon after a
  // motion waits until 100 ms after the motion; one read long after a
  // motion that moved nothing (at the desktop's edge) only its 10 ms.
  struct Case {
    const char* name;
    double pressRead;
    std::optional<double> positionCame;
    double due;
    platform::CGPoint at;
  } cases[] = {
      {"the position 60 ms after the motion", 1.501, 1.56, 1.56, {300, 300}},
      {"no position: 100 ms after the motion", 1.501, std::nullopt, 1.6, {100, 100}},
      {"read 300 ms after the motion", 1.8, std::nullopt, 1.81, {100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionJoin join = afterAMotion(kKWin);
    join.offer(button(c.pressRead), c.pressRead);
    EXPECT_DOUBLE_EQ(*join.deadline(), std::max(c.pressRead + 0.010, 1.6));
    EXPECT_TRUE(taken(join, c.due - 1e-6).empty());
    std::vector<Expected> expected;
    if (c.positionCame) {
      join.position(c.at, *c.positionCame);
      expected.push_back({Kind::kMotion, 1.5, c.at});
    }
    expected.push_back({Kind::kButton, c.pressRead, c.at});
    expectJoined(taken(join, c.due), expected);
  }
}

TEST(PositionJoin, APositionThatComesAfterTheWaitBeforeTheRunLoopWokeUp) {
  // The wait is over, but the run loop has not taken the held press yet
  // when a position comes. One that answers the motion gives the press its
  // place (KWin's script, late on a busy desktop); a frame from before the
  // motion does not, and the press goes before its move, at the place it
  // had when its wait ended.
  struct Case {
    const char* name;
    JoinRules rules;
    std::vector<Expected> expected;
  } cases[] = {
      {"KWin", kKWin, {{Kind::kMotion, 1.5, {{300, 300}}}, {Kind::kButton, 1.52, {{300, 300}}}}},
      {"GNOME, a frame from before the motion",
       kGnome,
       {{Kind::kButton, 1.52, {{100, 100}}}, {Kind::kMotion, 1.49, {{300, 300}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionJoin join = afterAMotion(c.rules);
    join.offer(button(1.52), 1.52);
    double late = waitEnd(c.rules, 1.5, 1.52) + 0.001;
    join.position({300, 300}, late, frame(c.rules, 1.49));
    expectJoined(taken(join, late), c.expected);
  }
}

TEST(PositionJoin, ALateFrameThatShowsTheMotionStillMovesThePointer) {
  // GNOME: after the wait, the frame that shows the motion comes: its move
  // goes at its own time, and the press that waited for it next goes at once.
  PositionJoin join = afterAMotion(kGnome);
  join.offer(button(1.52, true, BTN_RIGHT), 1.52);
  taken(join, 1.52 + kGnome.wait);
  join.position({300, 300}, 1.7, 1.56);
  expectJoined(taken(join, 1.7), {{Kind::kMotion, 1.56, {{300, 300}}}});
  join.offer(button(1.71, false, BTN_RIGHT), 1.71);
  expectJoined(taken(join, 1.71), {{Kind::kButton, 1.71, {{300, 300}}}});
}

TEST(PositionJoin, APositionWithNoMotionWaitingIsStampedWhenItCame) {
  // KWin: another client moved the pointer (fake input, a warp): no motion
  // of the devices is behind the position, so its move is stamped when it
  // came; one with a motion behind it takes the motion's time.
  PositionJoin join(kKWin);
  join.position({1, 1}, 5.0);
  join.motion(5.1);
  join.position({2, 2}, 5.102);
  join.position({3, 3}, 5.2);
  expectJoined(taken(join, 5.2), {{Kind::kMotion, 5.0, {{1, 1}}},
                                  {Kind::kMotion, 5.1, {{2, 2}}},
                                  {Kind::kMotion, 5.2, {{3, 3}}}});
  EXPECT_EQ(join.latest()->x, 3);
}

TEST(PositionJoin, TheInputsEndHandsOnWhatCameBeforeIt) {
  // A click after a motion whose position has not come, a wheel step after
  // the end; for GNOME also with a frame after the end that shows the
  // motion. What is stamped at or before the end goes, held events at the
  // newest position; the rest is dropped.
  struct Case {
    const char* name;
    JoinRules rules;
    bool frameAfterTheEnd;
    double x, y;
  } cases[] = {{"KWin", kKWin, false, 100, 100},
               {"GNOME, no frame since the motion", kGnome, false, 100, 100},
               {"GNOME, a frame after the end", kGnome, true, 300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionJoin join = afterAMotion(c.rules);
    join.offer(button(1.51), 1.511);
    join.offer(button(1.52, false), 1.521);
    join.offer(scroll(1.56, 40), 1.561);
    if (c.frameAfterTheEnd) join.position({300, 300}, 1.58, 1.57);
    std::vector<Joined> out;
    join.end(1.55, out);
    expectJoined(out, {{Kind::kButton, 1.51, {{c.x, c.y}}}, {Kind::kButton, 1.52, {{c.x, c.y}}}});
    EXPECT_FALSE(join.deadline());
    EXPECT_TRUE(taken(join, 2.0).empty());
  }
}

}  // namespace
}  // namespace pointers
