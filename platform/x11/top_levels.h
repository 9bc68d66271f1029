// The top-level windows (the root's children, bottom to top) and the client
// window each holds, found as ICCCM clients find it: from the window
// manager's lists up the tree, and down the tree for the frames no list
// accounts for. Main thread only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/window_decode.h"

namespace platform::x11 {

// A child of the root, and the client window it holds.
struct TopLevel {
  xcb_window_t id = 0;
  bool gone = false;
  bool inputOnly = false, overrideRedirect = false, viewable = false;
  FrameWindow frame;
  bool hasWmState = false;  // the top-level is itself a client
  // A window the manager lists inside (or as) this top-level window that
  // has no WM_STATE (yet: openbox lists a client before it sets it); it
  // counts only when nothing else does and the manager is live.
  std::optional<xcb_window_t> listedClient;
  unsigned listedDepth = 0;
  std::optional<xcb_window_t> client;
  std::optional<std::uint32_t> clientState;  // the client's WM_STATE state
  unsigned depth = 0;                        // of the client below the top-level
};

// Flight 2's last part: what each child of the root is (attributes,
// geometry, WM_STATE), in the tree's order. A window that has gone is
// marked so; one with WM_STATE is its own client.
std::vector<TopLevel> readTopLevels(xcb_connection_t* c, const xcb_query_tree_reply_t* tree,
                                    const Atoms& a);

// What the root says of the window manager.
struct ManagerHints {
  bool redirected = false;             // some client redirects the root's children
  std::optional<std::uint32_t> check;  // _NET_SUPPORTING_WM_CHECK
  std::optional<std::vector<std::uint32_t>> stacking, clients;  // its two client lists
};

// Flight 3 and on: a live manager's check window names itself (one that has
// gone leaves its lists behind, stale); under a manager, the client in each
// frame, found from the manager's lists up the tree and, for the frames no
// list accounts for, down it. Without a manager every top-level window is a
// client of its own. Gives whether a live EWMH manager keeps the list.
bool findClients(xcb_connection_t* c, xcb_window_t root, const ManagerHints& m,
                 std::vector<TopLevel>& tops, const Atoms& a);

}  // namespace platform::x11
