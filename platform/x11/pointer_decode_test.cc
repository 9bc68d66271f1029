#include "platform/x11/pointer_decode.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

// A 32-byte core event as the server records it.
std::array<std::uint8_t, 32> wire(std::uint8_t type, std::uint8_t detail, std::uint32_t time,
                                  std::int16_t x, std::int16_t y, std::uint16_t state) {
  std::array<std::uint8_t, 32> b{};
  b[0] = type;
  b[1] = detail;
  std::memcpy(&b[4], &time, 4);
  std::memcpy(&b[20], &x, 2);
  std::memcpy(&b[22], &y, 2);
  std::memcpy(&b[28], &state, 2);
  return b;
}

TEST(PointerDecode, ReadsTheFieldsThatMatter) {
  auto bytes = wire(4 | 0x80, 3, 0xfffffff0u, -5, 1200, 0x104);
  auto e = readCoreEvent(bytes);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, 4);
  EXPECT_EQ(e->detail, 3);
  EXPECT_EQ(e->time, 0xfffffff0u);
  EXPECT_EQ(e->rootX, -5);
  EXPECT_EQ(e->rootY, 1200);
  EXPECT_EQ(e->state, 0x104);
}

TEST(PointerDecode, IgnoresOtherEventsAndShortInput) {
  EXPECT_FALSE(readCoreEvent(wire(2, 38, 1, 0, 0, 0)));  // KeyPress
  EXPECT_FALSE(readCoreEvent(wire(7, 0, 1, 0, 0, 0)));   // EnterNotify
  auto bytes = wire(6, 0, 1, 0, 0, 0);
  EXPECT_FALSE(readCoreEvent(std::span<const std::uint8_t>(bytes.data(), 31)));
}

TEST(PointerDecode, ButtonsAndMotionBecomeEventTypes) {
  const std::uint8_t identity[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    std::uint8_t type, detail;
    std::uint16_t state;
    std::optional<std::uint64_t> want;
    double deltaY = 0;
  };
  const Case cases[] = {
      {4, 1, 0, kLeftMouseDown},
      {5, 1, 0x100, kLeftMouseUp},
      {4, 3, 0, kRightMouseDown},
      {5, 3, 0x400, kRightMouseUp},
      {4, 2, 0, kOtherMouseDown},
      {5, 2, 0x200, kOtherMouseUp},
      {4, 8, 0, kOtherMouseDown},
      {4, 4, 0, kScrollWheel, 1.0},
      {4, 5, 0, kScrollWheel, -1.0},
      {4, 6, 0, kScrollWheel, 0.0},
      {4, 7, 0, kScrollWheel, 0.0},
      {5, 4, 0x800, std::nullopt},  // a wheel release: the press stood for the notch
      {5, 5, 0, std::nullopt},
      {6, 0, 0, kMouseMoved},
      {6, 0, 0x1, kMouseMoved},  // Shift alone
      {6, 0, 0x100, kLeftMouseDragged},
      {6, 0, 0x400, kRightMouseDragged},
      {6, 0, 0x500, kLeftMouseDragged},
      {6, 0, 0x200, kOtherMouseDragged},
      {6, 0, 0x600, kRightMouseDragged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.detail) << "/" << c.state);
    CoreEvent core{c.type, c.detail, 77, 100, 200, c.state};
    auto e = toEvent(core, identity, 12.5);
    ASSERT_EQ(e.has_value(), c.want.has_value());
    if (!e) continue;
    EXPECT_EQ(e->type, *c.want);
    EXPECT_EQ(e->deltaY, c.deltaY);
    EXPECT_EQ(e->timestamp, 12.5);
    ASSERT_TRUE(e->location);
    EXPECT_EQ(e->location->x, 100);
    EXPECT_EQ(e->location->y, 200);
    EXPECT_FALSE(e->hasPreciseScrollingDeltas);
  }
}

TEST(PointerDecode, PointerMappingIsApplied) {
  const std::uint8_t leftHanded[] = {3, 2, 1, 4, 5};
  EXPECT_EQ(toEvent({4, 1, 0, 0, 0, 0}, leftHanded, 0)->type, kRightMouseDown);
  EXPECT_EQ(toEvent({5, 3, 0, 0, 0, 0}, leftHanded, 0)->type, kLeftMouseUp);
  // A button past the end of the map keeps its number; a disabled one is gone.
  EXPECT_EQ(toEvent({4, 9, 0, 0, 0, 0}, leftHanded, 0)->type, kOtherMouseDown);
  const std::uint8_t disabled[] = {0, 2, 3};
  EXPECT_FALSE(toEvent({4, 1, 0, 0, 0, 0}, disabled, 0));
  // Reversed wheel.
  const std::uint8_t natural[] = {1, 2, 3, 5, 4};
  EXPECT_EQ(toEvent({4, 4, 0, 0, 0, 0}, natural, 0)->deltaY, -1.0);
}

}  // namespace
}  // namespace platform::x11
