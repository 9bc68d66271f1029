// The pointer devices themselves, read through libinput on the seat's udev
// devices: buttons, wheel and scrolling with the kernel's CLOCK_MONOTONIC
// times, for a compositor that gives its clients no such input. Only devices
// udev marks as pointers (mice, touchpads, pointing sticks, trackballs) are
// opened, never a keyboard, and devices plugged in later are followed.
// Everything here runs on the thread that opened the devices (the main
// thread); the caller watches fd() in its own poll loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/libinput/pointer_units.h"

namespace pointers {

struct PointerEvent {
  enum class Kind { kMotion, kButton, kScroll };
  Kind kind = Kind::kMotion;
  double time = 0;           // seconds on CLOCK_MONOTONIC, the kernel's stamp
  std::uint32_t button = 0;  // kButton: the evdev code (BTN_LEFT...)
  bool pressed = false;      // kButton
  double dy = 0;             // kScroll: the vertical amount in the tool's units (pointer_units.h)
  std::string device;        // the device's node name, "event5"
};

// Opens every pointer device of the seat (XDG_SEAT, else seat0). Nothing when
// at least one could be opened; otherwise why not, with what would grant it
// (for devices the user may not read: membership of the "input" group).
std::optional<std::string> openPointerDevices();

// The descriptor to poll for input; -1 before openPointerDevices().
int pointerDevicesFd();

// Reads what the devices have sent and appends it, oldest first. Devices that
// came or went are taken or dropped on the way.
void readPointerDevices(std::vector<PointerEvent>& out);

// The user's settings that libinput applies itself to a device's events, as
// a compositor sets them on its own devices: whether the device is read at
// all, left-handed buttons, natural scrolling, and a touchpad's tapping and
// the buttons of its taps, each where the device offers it (`scrollFactor`
// is not libinput's and is left out). `settingsOf` gives them for a kind of device
// (a touchpad is a device that can tap; trackballs and pointing sticks are
// what udev marks so); they are applied at once to every open device and to
// each one that comes later. A left-handed change waits in libinput until no
// button of the device is held.
void configurePointerDevices(std::function<DeviceSettings(DeviceKind kind)> settingsOf);

// The node names of the pointer devices open now ("event5"), and of the
// devices that were refused since the start because they are no pointers.
std::vector<std::string> openedPointerDevices();
std::vector<std::string> refusedDevices();

// Whether udev's properties make a device a pointer the tool may read:
// ID_INPUT_MOUSE, ID_INPUT_TOUCHPAD, ID_INPUT_POINTINGSTICK or
// ID_INPUT_TRACKBALL set to 1, and not ID_INPUT_KEYBOARD (a node that also
// types is never opened). `property` gives a property's value, or nullptr.
bool isPointer(const char* (*property)(const char* name, void* context), void* context);

}  // namespace pointers
