// Decoding recorded XInput device events and device scroll classes.
#include "platform/x11/device_decode.h"

#include <cmath>
#include <cstring>

#include "platform/x11/wire.h"

namespace platform::x11 {

namespace {

constexpr std::uint8_t kButtonPress = 4;
constexpr std::uint8_t kMotionNotify = 6;
constexpr std::uint8_t kMappingNotify = 34;

// XInput 2 class types, and the scroll types of a scroll class.
constexpr std::uint16_t kValuatorClass = 2;
constexpr std::uint16_t kScrollClass = 3;
constexpr std::uint16_t kScrollVertical = 1;
constexpr std::uint16_t kScrollHorizontal = 2;

constexpr std::uint8_t kDeviceIdBits = 0x7f;  // the top bit says more events follow
constexpr std::uint8_t kKnownSource = 0x80;   // in a queued core press: a device is named

// More notches than any wheel or touchpad turns between two valuator events.
// A larger change is no scrolling but a new start: the server reset the
// valuator, or gave a value far from the last one the tool saw.
constexpr double kMostNotchesPerEvent = 10000;

// A 32.32 fixed-point number: a signed integral part, then the fraction.
double readFixed(const std::uint8_t* p) {
  auto integral = static_cast<std::int32_t>(read32(p));
  return static_cast<double>(integral) + static_cast<double>(read32(p + 4)) / 4294967296.0;
}

}  // namespace

DeviceEventCodes deviceEventCodes(std::uint8_t firstEvent) {
  if (firstEvent == 0) return {};
  return {true, firstEvent, static_cast<std::uint8_t>(firstEvent + 3),
          static_cast<std::uint8_t>(firstEvent + 5)};
}

void ScrollValuators::set(std::uint8_t device, std::optional<std::uint16_t> valuator) {
  if (device >= kDeviceIds) return;
  std::uint32_t generation = (entries_[device].load(std::memory_order_relaxed) >> 9) + 1;
  std::uint32_t entry = generation << 9;
  // XInput 1 events number valuators in a byte: a higher one never comes.
  if (valuator && *valuator <= 0xff) entry |= 0x100 | *valuator;
  entries_[device].store(entry, std::memory_order_relaxed);
}

ScrollValuators::Entry ScrollValuators::get(std::uint8_t device) const {
  if (device >= kDeviceIds) return {};
  std::uint32_t entry = entries_[device].load(std::memory_order_relaxed);
  Entry e;
  e.generation = entry >> 9;
  if (entry & 0x100) e.valuator = static_cast<std::uint8_t>(entry & 0xff);
  return e;
}

bool admitRecorded(std::span<std::uint8_t, 32> event, const DeviceEventCodes& codes,
                   const ScrollValuators& scroll, ReaderState& state) {
  std::uint8_t type = event[0] & 0x7f;
  if (type == kMappingNotify) return true;
  if (type >= kButtonPress && type <= kMotionNotify) {
    state.lastTime = read32(&event[4]);
    if (type == kButtonPress) {
      event[31] = state.pressDevice ? (*state.pressDevice | kKnownSource) : 0;
      state.pressDevice.reset();
    }
    return true;
  }
  if (!codes.present) return false;
  if (type == codes.motion || type == codes.buttonPress) {
    state.lastTime = read32(&event[4]);
    if (type == codes.buttonPress) state.pressDevice = event[31] & kDeviceIdBits;
    return false;
  }
  if (type != codes.valuator) return false;
  std::uint8_t device = event[1] & kDeviceIdBits;
  std::uint8_t count = event[6], first = event[7];
  ScrollValuators::Entry scrolls = scroll.get(device);
  if (!scrolls.valuator || count > 6 || *scrolls.valuator < first ||
      *scrolls.valuator >= first + count) {
    return false;
  }
  auto value = static_cast<std::int32_t>(read32(&event[8 + 4 * (*scrolls.valuator - first)]));
  ReaderState::Scroll& last = state.scroll[device];
  if (last.generation == scrolls.generation && last.value == value) return false;
  last = {scrolls.generation, value};
  std::memcpy(&event[2], &state.lastTime, sizeof state.lastTime);
  return true;
}

std::optional<std::uint8_t> pressSource(std::span<const std::uint8_t, 32> core) {
  if ((core[0] & 0x7f) != kButtonPress || !(core[31] & kKnownSource)) return std::nullopt;
  return static_cast<std::uint8_t>(core[31] & kDeviceIdBits);
}

std::optional<ValuatorEvent> readValuatorEvent(std::span<const std::uint8_t, 32> event,
                                               const DeviceEventCodes& codes) {
  if (!codes.present || (event[0] & 0x7f) != codes.valuator) return std::nullopt;
  ValuatorEvent v;
  v.device = event[1] & kDeviceIdBits;
  v.time = read32(&event[2]);
  v.count = event[6];
  v.first = event[7];
  if (v.count < 1 || v.count > v.values.size()) return std::nullopt;
  for (std::size_t i = 0; i < v.count; ++i) {
    v.values[i] = static_cast<std::int32_t>(read32(&event[8 + 4 * i]));
  }
  return v;
}

ScrollClasses readScrollClasses(std::span<const std::uint8_t> classes, int count) {
  ScrollClasses found;
  // Valuator values by number, for the vertical scroll valuator's value,
  // whichever of the two classes comes first.
  std::optional<double> values[256];
  std::size_t at = 0;
  for (int i = 0; i < count && at + 4 <= classes.size(); ++i) {
    const std::uint8_t* c = classes.data() + at;
    std::uint16_t type = read16(c);
    std::size_t size = std::size_t{read16(c + 2)} * 4;
    if (size < 4 || at + size > classes.size()) break;
    if (type == kValuatorClass && size >= 44) {
      values[read16(c + 6) & 0xff] = readFixed(c + 28);
    } else if (type == kScrollClass && size >= 24) {
      std::uint16_t number = read16(c + 6);
      std::uint16_t scrollType = read16(c + 8);
      double increment = readFixed(c + 16);
      if (scrollType == kScrollVertical && increment != 0 && !found.vertical) {
        found.vertical = number;
        found.increment = increment;
      } else if (scrollType == kScrollHorizontal && increment != 0) {
        found.horizontal = true;
      }
    }
    at += size;
  }
  if (found.vertical) found.value = values[*found.vertical & 0xff];
  return found;
}

std::optional<double> scrollStep(DeviceScroll& device, const ValuatorEvent& event) {
  if (!device.classes.vertical) return std::nullopt;
  int index = int{*device.classes.vertical} - int{event.first};
  if (index < 0 || index >= event.count) return std::nullopt;
  std::int64_t value = event.values[static_cast<std::size_t>(index)];
  std::optional<std::int64_t> base = device.last;
  device.last = value;
  if (!base) {
    device.lastWritten = false;
    return std::nullopt;
  }
  // The valuator is a 32-bit integer on the wire, and one that has turned far
  // enough in one direction wraps from one end of that range to the other:
  // the change is the difference modulo 2^32.
  auto change = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) -
                                          static_cast<std::uint32_t>(*base));
  if (change == 0) return std::nullopt;
  double notches = static_cast<double>(change) / device.classes.increment;
  if (std::fabs(notches) > kMostNotchesPerEvent) {
    device.lastWritten = false;
    return std::nullopt;
  }
  device.lastWritten = true;
  return 40.0 * notches;
}

bool madeUpFromScrolling(const DeviceScroll& device, std::uint8_t detail) {
  if (detail == 4 || detail == 5) return device.classes.vertical && device.lastWritten;
  if (detail == 6 || detail == 7) return device.classes.horizontal;
  return false;
}

}  // namespace platform::x11
