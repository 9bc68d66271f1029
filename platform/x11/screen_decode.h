// Making sense of RandR's answers: which monitor is the first screen, and
// which names are Xwayland's. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace platform::x11 {

// One monitor as GetMonitors gives it.
struct Monitor {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool primary = false;
};

// The monitors as screens, the first screen first: the primary monitor, else
// the first one at the origin, else the first one listed. The first screen
// changes places with the one it displaces; the others keep theirs. Empty
// for no monitor.
std::vector<CGRect> orderScreens(std::span<const Monitor> monitors);

// Whether a RandR monitor or output name is one Xwayland gives: "XWAYLAND"
// and a number, as every version names its outputs and the monitors made
// from them.
bool isXwaylandName(std::string_view name);

}  // namespace platform::x11
