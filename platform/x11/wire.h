// Reading the server's little fields out of reply and event bytes: 16- and
// 32-bit values in this machine's byte order (XCB connects in it), from any
// alignment. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace platform::x11 {

inline std::uint16_t read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace platform::x11
