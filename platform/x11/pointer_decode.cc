// Decoding recorded pointer events.
#include "platform/x11/pointer_decode.h"

#include <cstring>

#include "platform/x11/wire.h"

namespace platform::x11 {

namespace {

constexpr std::uint8_t kButtonPress = 4;
constexpr std::uint8_t kButtonRelease = 5;
constexpr std::uint8_t kMotionNotify = 6;

constexpr std::uint16_t kButton1Mask = 0x100;  // QueryPointer's mask: bit 7 + n for button n
constexpr int kMaskedButtons = 5;

}  // namespace

bool pointerMappingChanged(std::span<const std::uint8_t> bytes) {
  // MappingNotify (34): its byte 4 says which mapping changed, 2 the pointer's.
  return bytes.size() >= 32 && (bytes[0] & 0x7f) == 34 && bytes[4] == 2;
}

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

void trackButton(ButtonsDown& down, const CoreEvent& core) {
  if (core.type == kButtonPress) down.physical.set(core.detail);
  if (core.type == kButtonRelease) down.physical.reset(core.detail);
}

void seedButtons(ButtonsDown& down, std::uint16_t logicalMask, std::span<const std::uint8_t> map) {
  for (int logical = 1; logical <= kMaskedButtons; ++logical) {
    if (!(logicalMask & (kButton1Mask << (logical - 1)))) continue;
    for (int physical = 1; physical < 256; ++physical) {
      if (logicalButton(static_cast<std::uint8_t>(physical), map) == logical) {
        down.physical.set(static_cast<std::size_t>(physical));
        break;
      }
    }
  }
}

std::optional<Event> toEvent(const CoreEvent& core, std::span<const std::uint8_t> map,
                             const ButtonsDown& down, double timestamp) {
  Event event;
  event.timestamp = timestamp;
  event.location = CGPoint{static_cast<double>(core.rootX), static_cast<double>(core.rootY)};
  if (core.type == kMotionNotify) {
    bool held[4] = {};  // logical buttons 1 to 3
    if (down.physical.any()) {
      for (std::size_t p = 1; p < down.physical.size(); ++p) {
        if (!down.physical.test(p)) continue;
        std::uint8_t logical = logicalButton(static_cast<std::uint8_t>(p), map);
        if (logical >= 1 && logical <= 3) held[logical] = true;
      }
    }
    if (held[1]) {
      event.type = kLeftMouseDragged;
    } else if (held[3]) {
      event.type = kRightMouseDragged;
    } else if (held[2]) {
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
