// The Sync extension's system counters, found by name.
#include "platform/x11/system_counters.h"

#include <cstring>

namespace platform::x11 {

std::optional<std::uint32_t> findSystemCounter(std::span<const std::uint8_t> body,
                                               std::uint32_t count, std::string_view name) {
  constexpr std::size_t kFixed = 14;  // counter, resolution, name length
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (body.size() - at < kFixed) return std::nullopt;
    std::uint32_t counter;
    std::uint16_t length;
    std::memcpy(&counter, body.data() + at, 4);
    std::memcpy(&length, body.data() + at + 12, 2);
    if (body.size() - at - kFixed < length) return std::nullopt;
    std::string_view entry(reinterpret_cast<const char*>(body.data() + at + kFixed), length);
    if (entry == name) return counter;
    at += (kFixed + length + 3) & ~std::size_t{3};
    if (at > body.size()) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform::x11
