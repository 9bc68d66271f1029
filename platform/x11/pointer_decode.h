// Making sense of the pointer events the server records: a 32-byte core
// event and the pointer mapping in, the tool's Event out. Pure functions; any
// thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/desktop.h"

namespace platform::x11 {

// The fields of a core ButtonPress, ButtonRelease or MotionNotify event that
// the tool reads. Of a recorded event only these are reliable, and `state`
// only in part: a motion that the server takes in one batch with a press
// carries the buttons from before that press, so drags are told from the
// recorded presses and releases instead (ButtonsDown below).
struct CoreEvent {
  std::uint8_t type = 0;    // 4 ButtonPress, 5 ButtonRelease, 6 MotionNotify
  std::uint8_t detail = 0;  // the physical button
  std::uint32_t time = 0;   // server milliseconds
  std::int16_t rootX = 0;
  std::int16_t rootY = 0;
  std::uint16_t state = 0;  // the logical button and modifier mask, as recorded
};

// The physical buttons held down, as the stream's own presses and releases
// tell it.
struct ButtonsDown {
  std::bitset<256> physical;
};

// Reads one 32-byte wire event; nothing for a type other than the three.
std::optional<CoreEvent> readCoreEvent(std::span<const std::uint8_t> bytes);

// Whether a recorded event is a MappingNotify of the pointer mapping.
bool pointerMappingChanged(std::span<const std::uint8_t> bytes);

// The pointer mapping as GetPointerMapping gives it: entry i is the logical
// button of physical button i + 1 (0 for a disabled one). A physical button
// beyond the list maps to itself.
std::uint8_t logicalButton(std::uint8_t physical, std::span<const std::uint8_t> map);

// Takes a recorded press or release into `down`; motion changes nothing.
void trackButton(ButtonsDown& down, const CoreEvent& core);

// The buttons already held when the stream begins, from the logical mask
// that QueryPointer gives (Button1Mask 0x100 to Button5Mask 0x1000): each
// held logical button counts as the first physical button mapped to it.
void seedButtons(ButtonsDown& down, std::uint16_t logicalMask, std::span<const std::uint8_t> map);

// The tool's event for a core event, with its time already on the monotonic
// clock; `down` is the state before the event. Buttons 1 and 3 give the
// left and right types; wheel presses give a wheel event with deltaY +1
// (button 4, up), -1 (5, down) or 0 (6 and 7, sideways) and their releases
// give nothing; other buttons give the "other button" types; motion is a
// left drag with logical button 1 held, else a right drag with 3 held, else
// an other-button drag with 2 held, else a plain move. The held physical
// buttons go through the mapping as it is now, as the server's own state
// does.
std::optional<Event> toEvent(const CoreEvent& core, std::span<const std::uint8_t> map,
                             const ButtonsDown& down, double timestamp);

}  // namespace platform::x11
