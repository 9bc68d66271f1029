#include "platform/x11/record_queue.h"

#include <gtest/gtest.h>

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

TEST(RecordQueue, AtTheBoundOnlyMotionStillComesIn) {
  RecordQueue q(2);
  q.push(event(kMotion, 1));
  q.push(event(kPress, 2));
  EXPECT_FALSE(q.push(event(kPress, 3)));   // no room
  EXPECT_FALSE(q.push(event(kMotion, 4)));  // the press must not be overwritten
  EXPECT_EQ(q.dropped(), 2u);
  EXPECT_EQ(drain(q), (std::vector<std::uint8_t>{1, 2}));
  RecordQueue r(2);
  r.push(event(kPress, 1));
  r.push(event(kMotion, 2));
  EXPECT_TRUE(r.push(event(kMotion, 3)));  // replaces 2, full or not
  EXPECT_EQ(drain(r), (std::vector<std::uint8_t>{1, 3}));
}

}  // namespace
}  // namespace platform::x11
