// The joined stream (platform/libinput/position_join.h) as the monitor's
// events on GNOME: buttons as the tool's kinds, the wheel's precise amount,
// and moves as drags while the left or right button is held. mutter applies
// the user's settings to the devices (libinput's own configuration), so the
// buttons and amounts are taken as the devices report them. Pure; main
// thread only.
#pragma once

#include "platform/desktop.h"
#include "platform/libinput/position_join.h"

namespace gnome {

class DeviceEvents {
 public:
  // The monitor's event for the next joined one, in the join's order.
  platform::Event event(const pointers::Joined& joined);

 private:
  bool leftDown_ = false;
  bool rightDown_ = false;
};

}  // namespace gnome
