// Decoding recorded pointer events.
#include "platform/x11/pointer_decode.h"

#include <cstring>

namespace platform::x11 {

namespace {

constexpr std::uint8_t kButtonPress = 4;
constexpr std::uint8_t kButtonRelease = 5;
constexpr std::uint8_t kMotionNotify = 6;

constexpr std::uint16_t kButton1Mask = 0x100;
constexpr std::uint16_t kButton2Mask = 0x200;
constexpr std::uint16_t kButton3Mask = 0x400;

std::uint16_t read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::optional<CoreEvent> readCoreEvent(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 32) return std::nullopt;
  const std::uint8_t* b = bytes.data();
  CoreEvent e;
  e.type = b[0] & 0x7f;  // the top bit only says the event was sent by a client
  if (e.type != kButtonPress && e.type != kButtonRelease && e.type != kMotionNotify) {
    return std::nullopt;
  }
  e.detail = b[1];
  e.time = read32(b + 4);
  e.rootX = static_cast<std::int16_t>(read16(b + 20));
  e.rootY = static_cast<std::int16_t>(read16(b + 22));
  e.state = read16(b + 28);
  return e;
}

std::uint8_t logicalButton(std::uint8_t physical, std::span<const std::uint8_t> map) {
  if (physical == 0 || physical > map.size()) return physical;
  return map[physical - 1];
}

std::optional<Event> toEvent(const CoreEvent& core, std::span<const std::uint8_t> map,
                             double timestamp) {
  Event event;
  event.timestamp = timestamp;
  event.location = CGPoint{static_cast<double>(core.rootX), static_cast<double>(core.rootY)};
  if (core.type == kMotionNotify) {
    if (core.state & kButton1Mask) {
      event.type = kLeftMouseDragged;
    } else if (core.state & kButton3Mask) {
      event.type = kRightMouseDragged;
    } else if (core.state & kButton2Mask) {
      event.type = kOtherMouseDragged;
    } else {
      event.type = kMouseMoved;
    }
    return event;
  }
  bool press = core.type == kButtonPress;
  switch (logicalButton(core.detail, map)) {
    case 0:
      return std::nullopt;  // a disabled button
    case 1:
      event.type = press ? kLeftMouseDown : kLeftMouseUp;
      return event;
    case 3:
      event.type = press ? kRightMouseDown : kRightMouseUp;
      return event;
    case 4:
    case 5:
    case 6:
    case 7: {
      // A wheel notch is a press and release at once; the press stands for it.
      if (!press) return std::nullopt;
      std::uint8_t b = logicalButton(core.detail, map);
      event.type = kScrollWheel;
      event.deltaY = b == 4 ? 1.0 : b == 5 ? -1.0 : 0.0;
      return event;
    }
    default:
      event.type = press ? kOtherMouseDown : kOtherMouseUp;
      return event;
  }
}

}  // namespace platform::x11
