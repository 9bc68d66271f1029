// libinput's values in the tool's units, and the user's device settings.
#include "platform/libinput/pointer_units.h"

#include <linux/input-event-codes.h>

#include <cmath>

namespace pointers {

namespace {

// One notch of the X server's libinput driver in libinput's motion units.
constexpr double kScrollPixelDistance = 15.0;

}  // namespace

double wheelAmount(double v120) { return v120 * kNotch / 120.0; }

double fingerAmount(double value) { return value * kNotch / kScrollPixelDistance; }

double userAmount(double dy, const DeviceSettings& settings) {
  double factor = settings.scrollFactor;
  if (!std::isfinite(factor) || factor <= 0) factor = 1.0;
  double amount = dy * factor;
  return settings.naturalScroll ? -amount : amount;
}

std::optional<Button> buttonKind(std::uint32_t evdevCode, const DeviceSettings& settings) {
  switch (evdevCode) {
    case BTN_LEFT:
      return settings.leftHanded ? Button::kRight : Button::kLeft;
    case BTN_RIGHT:
      return settings.leftHanded ? Button::kLeft : Button::kRight;
    default:
      return std::nullopt;
  }
}

}  // namespace pointers
