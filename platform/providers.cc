// The providers this build has, in the order they are tried: the tool talks
// to the first that serves the session it finds. A Wayland session names an
// X server for Xwayland too, so the providers of Wayland compositors come
// before X11's. A provider is its folder, its build option and its line
// here. Main thread only.
#include "platform/provider.h"

#if TRELK_KWIN
#include "platform/kwin/provider.h"
#endif
#if TRELK_GNOME
#include "platform/gnome/provider.h"
#endif
#if TRELK_X11
#include "platform/x11/provider.h"
#endif

namespace platform {

namespace {

const Provider* const kProviders[] = {
#if TRELK_KWIN
    &kwin::provider,  // WAYLAND_DISPLAY, and KWin on the session bus
#endif
#if TRELK_GNOME
    &gnome::provider,  // WAYLAND_DISPLAY, and mutter's ScreenCast API on the session bus
#endif
#if TRELK_X11
    &x11::provider,  // a DISPLAY to connect to
#endif
    nullptr,
};

}  // namespace

const Provider* chosenProvider() {
  static const Provider* chosen = [] {
    for (const Provider* p : kProviders) {
      if (p && p->serves()) return p;
    }
    return static_cast<const Provider*>(nullptr);
  }();
  return chosen;
}

}  // namespace platform
