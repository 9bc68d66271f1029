#include "platform/x11/pointer_decode.h"

#include <array>
#include <cstring>
#include <vector>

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

TEST(PointerDecode, ButtonsBecomeEventTypes) {
  const std::uint8_t identity[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    std::uint8_t type, detail;
    std::optional<std::uint64_t> want;
    double deltaY = 0;
  };
  const Case cases[] = {
      {4, 1, kLeftMouseDown},
      {5, 1, kLeftMouseUp},
      {4, 3, kRightMouseDown},
      {5, 3, kRightMouseUp},
      {4, 2, kOtherMouseDown},
      {5, 2, kOtherMouseUp},
      {4, 8, kOtherMouseDown},
      {4, 4, kScrollWheel, 1.0},
      {4, 5, kScrollWheel, -1.0},
      {4, 6, kScrollWheel, 0.0},
      {4, 7, kScrollWheel, 0.0},
      {5, 4, std::nullopt},  // a wheel release: the press stood for the notch
      {5, 5, std::nullopt},
      {6, 0, kMouseMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.detail));
    CoreEvent core{c.type, c.detail, 77, 100, 200, 0};
    auto e = toEvent(core, identity, ButtonsDown{}, 12.5);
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
  const ButtonsDown none;
  EXPECT_EQ(toEvent({4, 1, 0, 0, 0}, leftHanded, none, 0)->type, kRightMouseDown);
  EXPECT_EQ(toEvent({5, 3, 0, 0, 0}, leftHanded, none, 0)->type, kLeftMouseUp);
  // A button past the end of the map keeps its number; a disabled one is gone.
  EXPECT_EQ(toEvent({4, 9, 0, 0, 0}, leftHanded, none, 0)->type, kOtherMouseDown);
  const std::uint8_t disabled[] = {0, 2, 3};
  EXPECT_FALSE(toEvent({4, 1, 0, 0, 0}, disabled, none, 0));
  // Reversed wheel.
  const std::uint8_t natural[] = {1, 2, 3, 5, 4};
  EXPECT_EQ(toEvent({4, 4, 0, 0, 0}, natural, none, 0)->deltaY, -1.0);
}

// Decodes recorded events in order as the loop does, the button state
// carried from one to the next; kNone for an event that gives nothing.
constexpr std::uint64_t kNone = 0;
std::vector<std::uint64_t> replay(const std::vector<std::array<std::uint8_t, 32>>& events,
                                  std::span<const std::uint8_t> map, ButtonsDown down = {}) {
  std::vector<std::uint64_t> types;
  for (const auto& bytes : events) {
    auto core = readCoreEvent(bytes);
    if (!core) {
      ADD_FAILURE() << "not a pointer event";
      continue;
    }
    auto e = toEvent(*core, map, down, 0);
    trackButton(down, *core);
    types.push_back(e ? e->type : kNone);
  }
  return types;
}

std::array<std::uint8_t, 32> press(std::uint8_t b, std::uint16_t state = 0) {
  return wire(4, b, 1, 10, 10, state);
}
std::array<std::uint8_t, 32> release(std::uint8_t b, std::uint16_t state) {
  return wire(5, b, 1, 10, 10, state);
}
std::array<std::uint8_t, 32> motion(std::uint16_t state) { return wire(6, 0, 1, 20, 20, state); }

TEST(PointerDecode, DragsFollowTheRecordedPressesNotTheMotionState) {
  const std::uint8_t identity[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::uint8_t leftHanded[] = {3, 2, 1, 4, 5};
  const std::uint8_t disabled[] = {0, 2, 3};
  struct Case {
    const char* name;
    std::span<const std::uint8_t> map;
    std::vector<std::array<std::uint8_t, 32>> events;
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      // The server took the press and the first motion in one batch: that
      // motion carries the state from before the press.
      {"middle press and a motion batched with it",
       identity,
       {press(2), motion(0), motion(0x200), release(2, 0x200), motion(0)},
       {kOtherMouseDown, kOtherMouseDragged, kOtherMouseDragged, kOtherMouseUp, kMouseMoved}},
      {"a motion batched with a release still carries the button",
       identity,
       {press(2), motion(0x200), release(2, 0x200), motion(0x200)},
       {kOtherMouseDown, kOtherMouseDragged, kOtherMouseUp, kMouseMoved}},
      {"left drag",
       identity,
       {press(1), motion(0), release(1, 0x100), motion(0x100)},
       {kLeftMouseDown, kLeftMouseDragged, kLeftMouseUp, kMouseMoved}},
      {"left over right, right over middle",
       identity,
       {press(2), press(3, 0x200), motion(0), press(1, 0x600), motion(0), release(1, 0x700),
        motion(0), release(3, 0x600), motion(0)},
       {kOtherMouseDown, kRightMouseDown, kRightMouseDragged, kLeftMouseDown, kLeftMouseDragged,
        kLeftMouseUp, kRightMouseDragged, kRightMouseUp, kOtherMouseDragged}},
      {"a wheel notch in a middle drag",
       identity,
       {press(2), press(5, 0x200), release(5, 0x1200), motion(0)},
       {kOtherMouseDown, kScrollWheel, kNone, kOtherMouseDragged}},
      {"modifiers and buttons 8 and up do not drag",
       identity,
       {motion(0x1 | 0x4), press(8), motion(0), release(8, 0)},
       {kMouseMoved, kOtherMouseDown, kMouseMoved, kOtherMouseUp}},
      {"left-handed: physical 1 is the right button",
       leftHanded,
       {press(1), motion(0), release(1, 0x400), press(3), motion(0)},
       {kRightMouseDown, kRightMouseDragged, kRightMouseUp, kLeftMouseDown, kLeftMouseDragged}},
      {"a disabled button holds nothing",
       disabled,
       {press(1), motion(0x100), release(1, 0)},
       {kNone, kMouseMoved, kNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay(c.events, c.map), c.want);
  }
}

TEST(PointerDecode, HeldButtonsFollowAMappingChangedMidDrag) {
  // The server maps the held physical buttons through the mapping of the
  // moment; so does the tool.
  const std::uint8_t identity[] = {1, 2, 3};
  const std::uint8_t leftHanded[] = {3, 2, 1};
  ButtonsDown down;
  trackButton(down, *readCoreEvent(press(1)));
  auto core = *readCoreEvent(motion(0));
  EXPECT_EQ(toEvent(core, identity, down, 0)->type, kLeftMouseDragged);
  EXPECT_EQ(toEvent(core, leftHanded, down, 0)->type, kRightMouseDragged);
}

TEST(PointerDecode, ButtonsHeldAtStartComeFromThePointerMask) {
  const std::uint8_t identity[] = {1, 2, 3, 4, 5};
  const std::uint8_t leftHanded[] = {3, 2, 1, 4, 5};
  struct Case {
    const char* name;
    std::uint16_t mask;
    std::span<const std::uint8_t> map;
    std::vector<std::array<std::uint8_t, 32>> events;
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      {"middle held",
       0x200,
       identity,
       {motion(0), release(2, 0x200), motion(0)},
       {kOtherMouseDragged, kOtherMouseUp, kMouseMoved}},
      {"left held, modifiers aside",
       0x100 | 0x1,
       identity,
       {motion(0), release(1, 0x100), motion(0)},
       {kLeftMouseDragged, kLeftMouseUp, kMouseMoved}},
      // Logical 1 is physical 3 here; its release is recorded as button 3.
      {"left held, left-handed",
       0x100,
       leftHanded,
       {motion(0), release(3, 0x100), motion(0)},
       {kLeftMouseDragged, kLeftMouseUp, kMouseMoved}},
      {"nothing held", 0x1 | 0x40, identity, {motion(0x100)}, {kMouseMoved}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ButtonsDown down;
    seedButtons(down, c.mask, c.map);
    EXPECT_EQ(replay(c.events, c.map, down), c.want);
  }
}

}  // namespace
}  // namespace platform::x11
