// GNOME's pointer settings (org.gnome.desktop.peripherals) and which of them
// applies to which kind of device, as mutter applies them: a touchpad
// follows the touchpad's keys, every other pointer (trackballs and pointing
// sticks too, whose own schemas carry none of these keys) the mouse's
// left-handed and natural scrolling. Pure functions, any thread.
#pragma once

#include "platform/libinput/pointer_units.h"

namespace gnome {

// The touchpad's "left-handed": its own choice, or the mouse's.
enum class TouchpadHandedness { kRight, kLeft, kMouse };

// The keys the tool follows, with the schemas' defaults (GNOME 43's: 48
// turns tap-to-click on), which stand for a key the schema lacks.
struct PointerSettings {
  bool mouseLeftHanded = false;                                        // ....mouse left-handed
  bool mouseNaturalScroll = false;                                     // ....mouse natural-scroll
  TouchpadHandedness touchpadLeftHanded = TouchpadHandedness::kMouse;  // ....touchpad left-handed
  bool touchpadNaturalScroll = true;        // ....touchpad natural-scroll
  bool touchpadTapToClick = false;          // ....touchpad tap-to-click
  bool touchpadTapLeftMiddleRight = false;  // ....touchpad tap-button-map 'lmr'
  // ....touchpad send-events: 'enabled', 'disabled', 'disabled-on-external-mouse'
  bool touchpadEnabled = true;
  bool touchpadDisabledOnExternalMouse = false;
};

// The settings of a device of that kind.
pointers::DeviceSettings deviceSettings(pointers::DeviceKind kind, const PointerSettings& settings);

// The touchpad's "left-handed" value ("mouse", "left", "right"); an unknown
// one counts as "mouse", the default.
TouchpadHandedness touchpadHandedness(const char* value);

}  // namespace gnome
