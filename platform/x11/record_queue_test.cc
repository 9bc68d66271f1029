#include "platform/x11/record_queue.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <vector>

namespace platform::x11 {
namespace {

constexpr std::uint8_t kPress = 4;
constexpr std::uint8_t kMotion = 6;

// A recorded event of the type, tagged in byte 1 so that each can be told
// apart.
RawEvent event(std::uint8_t type, std::uint8_t tag) {
  RawEvent e{};
  e[0] = type;
  e[1] = tag;
  return e;
}

std::vector<std::uint8_t> drain(RecordQueue& q) {
  std::vector<std::uint8_t> tags;
  while (!q.empty()) {
    tags.push_back(q.front()[1]);
    q.pop();
  }
  return tags;
}

TEST(RecordQueue, KeepsOrderAcrossGrowthAndWrapAround) {
  RecordQueue q(1024);
  std::vector<std::uint8_t> want;
  std::uint8_t tag = 0;
  // Interleaved pushes and pops wrap the ring before and after it grows.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 40 * (round + 1); ++i) {
      ASSERT_TRUE(q.push(event(kPress, tag)));
      want.push_back(tag++);
    }
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(q.front()[1], want.front());
      want.erase(want.begin());
      q.pop();
    }
  }
  EXPECT_EQ(drain(q), want);
  EXPECT_EQ(q.dropped(), 0u);
}

TEST(RecordQueue, AMotionReplacesTheMotionQueuedJustBeforeIt) {
  RecordQueue q(16);
  q.push(event(kMotion, 1));
  q.push(event(kMotion, 2));  // replaces 1
  q.push(event(kPress, 3));
  q.push(event(kMotion, 4));  // a press between: kept
  q.push(event(kMotion, 5));  // replaces 4
  EXPECT_EQ(drain(q), (std::vector<std::uint8_t>{2, 3, 5}));
  // Once the tool has taken a motion, the next one is queued anew.
  q.push(event(kMotion, 6));
  q.pop();
  q.push(event(kMotion, 7));
  EXPECT_EQ(drain(q), (std::vector<std::uint8_t>{7}));
}

// Near the bound, on a queue of 8 that the tool does not read from.
TEST(RecordQueue, AtTheBoundAKeptPressGetsItsReleaseAndTheNewestMotionWaits) {
  constexpr std::uint8_t kRelease = 5;
  auto button = [](std::uint8_t type, std::uint8_t b, std::uint8_t tag) {
    RawEvent e = event(type, b);
    e[2] = tag;
    return e;
  };
  RecordQueue q(8);
  std::vector<RawEvent> in =
      {
          event(kMotion, 0),       button(kPress, 1, 1),   button(kRelease, 1, 2),
          button(kPress, 1, 3),    button(kRelease, 1, 4), button(kPress, 1, 5),
          event(kMotion, 6),       // no room beside the release held back for: waits
          button(kPress, 3, 7),    // no room for it and its release: dropped
          button(kRelease, 1, 8),  // held back for; the waiting motion goes first
          button(kRelease, 3, 9),  // its press was dropped: dropped too
          event(kMotion, 10),      // waits
          button(kPress, 1, 11),   // dropped, and so is its release
          button(kRelease, 1, 12),
      };
  for (const RawEvent& e : in) q.push(e);
  EXPECT_EQ(q.dropped(), 4u);
  EXPECT_EQ(q.size(), 8u);
  std::vector<std::uint8_t> tags;
  auto tag = [](const RawEvent& e) { return isMotion(e) ? e[1] : e[2]; };
  tags.push_back(tag(q.front()));
  q.pop();  // room again: the waiting motion goes in
  while (!q.empty()) {
    tags.push_back(tag(q.front()));
    q.pop();
  }
  EXPECT_EQ(tags, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 8, 10}));
}

// A long stream of motions, clicks of two buttons that overlap, and wheel
// notches, pushed into a small queue that the tool leaves alone for long
// stretches and then drains: whatever is dropped, what comes out is a
// stream a parent can follow.
TEST(RecordQueue, WhatIsKeptAtTheBoundStaysConsistent) {
  constexpr std::uint8_t kRelease = 5;
  struct In {
    std::uint8_t type;
    std::uint8_t button;
    std::uint16_t x;  // the pointer's place when the event came
  };
  // seq in bytes 4 to 7, x in bytes 20 and 21 (where a core event has them).
  auto wire = [](const In& in, std::uint32_t seq) {
    RawEvent e{};
    e[0] = in.type;
    e[1] = in.button;
    std::memcpy(&e[4], &seq, 4);
    std::memcpy(&e[20], &in.x, 2);
    return e;
  };
  std::vector<In> input;
  std::uint16_t x = 0;
  std::uint32_t random = 12345;
  auto next = [&random] { return (random = random * 1103515245 + 12345) >> 16; };
  for (int i = 0; i < 20000; ++i) {
    switch (next() % 6) {
      case 0:
      case 1:
        input.push_back({kMotion, 0, ++x});
        break;
      case 2:  // a left click with a drag in it
        input.push_back({kPress, 1, x});
        input.push_back({kMotion, 0, ++x});
        input.push_back({kRelease, 1, x});
        break;
      case 3:  // right down, left click, right up
        input.push_back({kPress, 3, x});
        input.push_back({kPress, 1, x});
        input.push_back({kRelease, 1, x});
        input.push_back({kMotion, 0, ++x});
        input.push_back({kRelease, 3, x});
        break;
      default:
        input.push_back({kPress, 5, x});
        input.push_back({kRelease, 5, x});
    }
  }
  input.push_back({kMotion, 0, ++x});
  RecordQueue q(64);
  std::vector<RawEvent> out;
  auto take = [&] {
    out.push_back(q.front());
    q.pop();
  };
  for (std::size_t i = 0; i < input.size(); ++i) {
    q.push(wire(input[i], static_cast<std::uint32_t>(i)));
    // Stalls of 300 events, then a stretch that takes two for each one.
    if ((i / 300) % 2 == 1) {
      for (int n = 0; n < 2 && !q.empty(); ++n) take();
    }
  }
  while (!q.empty()) take();
  ASSERT_GT(q.dropped(), 1000u);

  auto seq = [](const RawEvent& e) {
    std::uint32_t s;
    std::memcpy(&s, &e[4], 4);
    return s;
  };
  auto place = [](const RawEvent& e) {
    std::uint16_t p;
    std::memcpy(&p, &e[20], 2);
    return p;
  };
  std::bitset<256> down;
  std::uint16_t at = 0;  // where the stream has the pointer
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    const RawEvent& e = out[i];
    if (i > 0) {
      ASSERT_LT(seq(out[i - 1]), seq(e)) << "out of order or twice";
    }
    if (isMotion(e)) {
      at = place(e);
      continue;
    }
    ASSERT_EQ(place(e), at) << "an event at a place no motion led to";
    if (e[0] == kPress) {
      ASSERT_FALSE(down.test(e[1])) << "pressed twice";
      down.set(e[1]);
    } else {
      ASSERT_TRUE(down.test(e[1])) << "a release without its press";
      down.reset(e[1]);
    }
  }
  EXPECT_TRUE(down.none()) << "a press without its release";
  EXPECT_EQ(at, x) << "the newest position did not come";
  // Not merely what came before the first gap: the last motion too.
  EXPECT_EQ(seq(out.back()), input.size() - 1);
}

}  // namespace
}  // namespace platform::x11
