// The X11 window list: the server's top-level windows front to back, each
// with the client window it holds and what the listing reads of it, asked in
// a few pipelined flights (every request of a flight is sent before any
// reply is read), and the running application behind each process id. Main
// thread only; the silence watch keeps a thread of its own while the server
// is asked and the applications are looked up.
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/freedesktop/applications.h"
#include "platform/x11/client_windows.h"
#include "platform/x11/connection.h"
#include "platform/x11/list_replies.h"
#include "platform/x11/operations.h"
#include "platform/x11/owner_hints.h"
#include "platform/x11/silence_watch.h"
#include "platform/x11/top_levels.h"
#include "platform/x11/window_decode.h"
#include "platform/x11/xwayland.h"

namespace platform {

namespace {

using x11::Reply;

// What the first two flights learn of the server and its window manager.
struct Server {
  x11::Atoms atoms;
  Reply<xcb_query_tree_reply_t> tree;  // the top-level windows, bottom to top
  x11::ManagerHints manager;
  std::optional<std::uint32_t> currentDesktop;
  bool haveXRes = false;  // X-Resource 1.2, which knows a client's process
  bool onXwayland = false;
};

// Flight 1: the atoms, the root's children (the top-level windows, bottom
// to top: the stacking the server really has), whether a window manager
// redirects the root's children, X-Resource, and the first sign of
// Xwayland.
void askRoot(xcb_connection_t* c, xcb_window_t root, x11::XwaylandSigns& xwayland, Server& s) {
  auto slots = x11::atomSlots(s.atoms);
  std::vector<xcb_intern_atom_cookie_t> atomCookies;
  for (const auto& [name, slot] : slots) {
    atomCookies.push_back(
        xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  auto treeCookie = xcb_query_tree(c, root);
  auto rootAttributesCookie = xcb_get_window_attributes(c, root);
  xcb_prefetch_extension_data(c, &xcb_res_id);
  xwayland.askExtension();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (auto r = x11::collect(xcb_intern_atom_reply, c, atomCookies[i])) *slots[i].second = r->atom;
  }
  s.tree = x11::collect(xcb_query_tree_reply, c, treeCookie);
  auto rootAttributes = x11::collect(xcb_get_window_attributes_reply, c, rootAttributesCookie);
  s.manager.redirected =
      rootAttributes && (rootAttributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

// Flight 2: the manager's check window and lists, X-Resource's version and
// Xwayland's names (what each top-level window is goes with it, in
// readTopLevels).
void askManager(xcb_connection_t* c, xcb_window_t root, x11::XwaylandSigns& xwayland, Server& s) {
  using x11::askProperty, x11::collectProperty, x11::readCardinal, x11::readCardinals;
  const x11::Atoms& a = s.atoms;
  unsigned checkAsked = askProperty(c, root, a.netSupportingWmCheck, 1);
  unsigned stackingAsked = askProperty(c, root, a.netClientListStacking, x11::kListLength);
  unsigned clientsAsked = askProperty(c, root, a.netClientList, x11::kListLength);
  unsigned desktopAsked = askProperty(c, root, a.netCurrentDesktop, 1);
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  std::optional<xcb_res_query_version_cookie_t> versionCookie;
  if (res && res->present) versionCookie = xcb_res_query_version(c, 1, 2);
  xwayland.askNames(root);
  s.manager.check = readCardinal(collectProperty(c, checkAsked).property, XCB_ATOM_WINDOW);
  s.manager.stacking = readCardinals(collectProperty(c, stackingAsked).property, XCB_ATOM_WINDOW);
  s.manager.clients = readCardinals(collectProperty(c, clientsAsked).property, XCB_ATOM_WINDOW);
  s.currentDesktop = readCardinal(collectProperty(c, desktopAsked).property, XCB_ATOM_CARDINAL);
  if (versionCookie) {
    auto v = x11::collect(xcb_res_query_version_reply, c, *versionCookie);
    s.haveXRes = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
  }
  // The X clients of Xwayland see only some of the windows on screen.
  bool signs = xwayland.takeSigns();
  s.onXwayland = xwayland.takeMonitorNames() || signs;
}

// The application of each process that has an ordinary window, looked up
// here, while the silence watch bounds the listing: a desktop file on a
// file system that stops answering must not hang it either.
std::map<std::int64_t, Value> owners(const std::vector<x11::ClientWindow>& windows,
                                     const x11::DesktopFacts& desk) {
  std::set<std::int64_t> ordinary;
  for (const x11::ClientWindow& w : windows) {
    if (w.facts.pid && x11::layerOf(w.facts, desk) == x11::kLayerNormal)
      ordinary.insert(*w.facts.pid);
  }
  std::map<std::int64_t, Value> apps;
  for (const auto& [pid, hints] : x11::gatherOwnerHints(windows, desk)) {
    if (!ordinary.count(pid) || pid > std::numeric_limits<pid_t>::max()) continue;
    if (auto app = freedesktop::runningApplication(static_cast<pid_t>(pid), hints)) {
      apps.emplace(pid, x11::ownerApplicationValue(*app));
    }
    x11::noteProgress();
  }
  return apps;
}

// The window entries, each carrying the application of its process;
// desktop elements left out when the options ask so.
std::vector<Value> entries(const std::vector<x11::ClientWindow>& windows,
                           const x11::DesktopFacts& desk, std::uint32_t options) {
  std::map<std::int64_t, Value> apps = owners(windows, desk);
  std::vector<Value> list;
  list.reserve(windows.size());
  for (const x11::ClientWindow& w : windows) {
    if ((options & kCGWindowListExcludeDesktopElements) &&
        w.facts.type == x11::WindowType::kDesktop) {
      continue;
    }
    // Tens of thousands of entries take a while to build (seconds under the
    // sanitizers): each one is a step the watch sees.
    x11::noteProgress();
    Dictionary entry = x11::windowEntry(w.facts, desk);
    if (auto app = w.facts.pid ? apps.find(*w.facts.pid) : apps.end(); app != apps.end()) {
      entry[std::string(x11::kOwnerApplication)] = app->second;
    }
    list.push_back({std::make_shared<const Dictionary>(std::move(entry))});
  }
  return list;
}

}  // namespace

std::optional<std::vector<Value>> x11::CGWindowListCopyWindowInfo(std::uint32_t options,
                                                                  std::uint32_t) {
  x11::SilenceWatch watch;
  xcb_connection_t* c = x11::connection();
  xcb_screen_t* screen = x11::screen();
  if (!c || !screen) return std::nullopt;
  watch.listenTo(c);
  xcb_window_t root = screen->root;

  Server server;
  x11::XwaylandSigns xwayland(c);
  askRoot(c, root, xwayland, server);
  askManager(c, root, xwayland, server);
  if (server.onXwayland) return std::vector<Value>{};
  std::vector<x11::TopLevel> tops = x11::readTopLevels(c, server.tree.get(), server.atoms);

  x11::DesktopFacts desk;
  desk.rootWidth = screen->width_in_pixels;
  desk.rootHeight = screen->height_in_pixels;
  desk.managed = x11::findClients(c, root, server.manager, tops, server.atoms);
  if (desk.managed) desk.currentDesktop = server.currentDesktop;

  std::vector<x11::ClientWindow> windows = x11::readWindows(c, std::move(tops), server.atoms);
  // Then: owners of the windows that do not say.
  if (server.haveXRes) x11::askServerForPids(c, windows);
  return entries(windows, desk, options);
}

// The running application, as the list found it from what the windows of
// its process said of it.
std::optional<RunningApplication> x11::runningApplicationWithProcessIdentifier(
    pid_t, const Dictionary& window) {
  return x11::ownerApplicationOf(window);
}

}  // namespace platform
