// Making sense of the Sync extension's ListSystemCounters answer. XCB's own
// iterator over it steps by the unpadded size of each entry, so the counter
// list is read here from the reply's bytes. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::x11 {

// The counter named `name` among the `count` entries that follow the 32-byte
// reply header in `body`: each a 32-bit counter id, a 64-bit resolution, a
// 16-bit name length and the name, padded to a multiple of four bytes.
// Nothing when no entry has that name or the bytes end first.
std::optional<std::uint32_t> findSystemCounter(std::span<const std::uint8_t> body,
                                               std::uint32_t count, std::string_view name);

}  // namespace platform::x11
