// Ordering RandR's monitors and reading their names.
#include "platform/x11/screen_decode.h"

#include <optional>
#include <utility>

namespace platform::x11 {

std::vector<CGRect> orderScreens(std::span<const Monitor> monitors) {
  std::vector<CGRect> all;
  std::optional<std::size_t> primary, origin;
  for (const Monitor& m : monitors) {
    if (m.primary && !primary) primary = all.size();
    if (m.x == 0 && m.y == 0 && !origin) origin = all.size();
    all.push_back({static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
                   static_cast<double>(m.height)});
  }
  std::size_t first = primary ? *primary : origin ? *origin : 0;
  if (first != 0) std::swap(all[0], all[first]);
  return all;
}

bool isXwaylandName(std::string_view name) {
  constexpr std::string_view kPrefix = "XWAYLAND";
  return name.starts_with(kPrefix);
}

}  // namespace platform::x11
