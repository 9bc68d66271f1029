// The joined stream (platform/libinput/position_join.h) as the monitor's
// events on GNOME: buttons as the tool's kinds, the wheel's precise amount,
// and moves as drags while a button is held (a middle-button drag, as on
// X11 and KWin, is one the monitor does not select). The user's
// settings are already in the devices' events: mutter applies them through
// libinput's own configuration, and the tool puts the same onto its reading
// of the devices (settings_watch.h), so the buttons and amounts are taken as
// the reader gives them. Pure; main thread only.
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
  bool middleDown_ = false;
};

}  // namespace gnome
