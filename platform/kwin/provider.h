// The KWin provider, for the selection in platform/providers.cc. Main thread
// only.
#pragma once

#include "platform/provider.h"

namespace platform::kwin {

// Serves a Wayland session (WAYLAND_DISPLAY) in which KWin owns org.kde.KWin
// on the session bus.
extern const Provider provider;

}  // namespace platform::kwin
