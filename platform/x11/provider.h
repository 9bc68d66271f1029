// The X11 provider, for the selection in platform/providers.cc. Main thread
// only.
#pragma once

#include "platform/provider.h"

namespace platform::x11 {

// Serves a session whose DISPLAY names an X server; the connection is made,
// and may fail, at the first operation that needs it.
extern const Provider provider;

}  // namespace platform::x11
