// The GNOME provider, for the selection in platform/providers.cc: mutter's
// Wayland session, with the pointer's position from a ScreenCast cursor
// stream and buttons and wheel from the pointer devices. Main thread only.
#pragma once

#include "platform/provider.h"

namespace gnome {

// Serves a session with WAYLAND_DISPLAY set and mutter's ScreenCast API
// (org.gnome.Mutter.ScreenCast) on the session bus.
extern const platform::Provider provider;

}  // namespace gnome
