// What the pointer devices' events mean in the tool's units: libinput's
// wheel and scroll values as a record's "dy", evdev buttons as the tool's
// button kinds, and the user's own settings (left-handed buttons, natural
// scrolling, a scroll factor) applied as the compositor applies them. Pure
// functions, any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace pointers {

// A wheel notch in the tool's units: 40.0, down positive, as on X11.
inline constexpr double kNotch = 40.0;

// libinput's v120 wheel value (120 a notch, down positive) as a "dy": a notch
// 40.0, half a notch 20.0.
double wheelAmount(double v120);

// libinput's finger (touchpad) or continuous (button scrolling, a trackpoint)
// scroll value, in its own motion units, down positive, as a "dy". The X
// server's libinput driver turns 15 of those units into one notch of its
// scroll valuator (its ScrollPixelDistance of 15), so the same scroll gives
// the same amount here as on X11: dy = value * 40 / 15.
double fingerAmount(double value);

// The user's settings of one device, as the compositor applies them.
struct DeviceSettings {
  bool enabled = true;  // the compositor reads the device at all
  bool leftHanded = false;
  bool naturalScroll = false;
  double scrollFactor = 1.0;
  // The compositor reads the device only while no mouse from outside (not
  // built into the machine) is plugged in.
  bool disabledOnExternalMouse = false;
  bool tapToClick = false;  // a touchpad's taps click
  // A touchpad's taps of two and three fingers are the middle and the right
  // button, not the right and the middle one.
  bool tapLeftMiddleRight = false;
};

// The kinds of pointer device a compositor tells apart when it applies the
// user's settings.
enum class DeviceKind { kMouse, kTouchpad, kTrackball, kPointingStick };

// The amount the user sees: natural scrolling turns the sign over and the
// factor scales it. A factor that is not a positive finite number counts
// as 1.
double userAmount(double dy, const DeviceSettings& settings);

// The tool's kinds of button.
enum class Button { kLeft, kRight };

// The kind of an evdev button code (BTN_LEFT, BTN_RIGHT) after the user's
// left-handed setting, which swaps the two; nothing for the middle button
// and every other code, which the tool does not write.
std::optional<Button> buttonKind(std::uint32_t evdevCode, const DeviceSettings& settings);

}  // namespace pointers
