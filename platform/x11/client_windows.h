// Everything the listing asks about each client window, in one pipelined
// flight, and the owners of the windows that do not name one. Main thread
// only.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/top_levels.h"
#include "platform/x11/window_decode.h"

namespace platform::x11 {

// One window of the list: what the server said of it, and what it says of
// its application.
struct ClientWindow {
  WindowFacts facts;
  std::optional<std::string> machine, gtkApplicationId, kdeDesktopFile;
};

// Every top-level window, frontmost first: for one that holds a client,
// that client as flight 4 and on find it (framed by the top-level window
// when that is another window); for one that holds none (a manager's own
// window), what the earlier flights know of it. Windows that have gone are
// left out.
std::vector<ClientWindow> readWindows(xcb_connection_t* c, std::vector<TopLevel> tops,
                                      const Atoms& a);

// The owning process of windows that do not name one, from the X-Resource
// extension (1.2 or later): the process id of the local client that created
// the window.
void askServerForPids(xcb_connection_t* c, std::vector<ClientWindow>& windows);

}  // namespace platform::x11
