// The client windows of the list, and their owners.
#include "platform/x11/client_windows.h"

#include <xcb/res.h>

#include <algorithm>

#include "platform/x11/list_replies.h"

namespace platform::x11 {

namespace {

// Every request about one client window.
struct Asked {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  unsigned pid, type, state, desktop, frameExtents, gtkExtents, wmClass, transient;
  unsigned machine, gtkApplicationId, kdeDesktopFile;
};

// The client's place is asked relative to its top-level window, not the
// root: to place a point on the root the server searches every top-level
// window for the one under it, which makes a listing quadratic in their
// number, while a frame has a few children. The top-level's own place comes
// from its geometry, which also does not wrap at 16 bits as a place on the
// root does for a window at the coordinates' limit.
Asked ask(xcb_connection_t* c, xcb_window_t top, xcb_window_t w, const Atoms& a) {
  Asked q;
  q.attributes = xcb_get_window_attributes(c, w);
  q.geometry = xcb_get_geometry(c, w);
  q.origin = xcb_translate_coordinates(c, w, top, 0, 0);
  q.pid = askProperty(c, w, a.netWmPid, 1);
  q.type = askProperty(c, w, a.netWmWindowType, kAtomListLength);
  q.state = askProperty(c, w, a.netWmState, kAtomListLength);
  q.desktop = askProperty(c, w, a.netWmDesktop, 1);
  q.frameExtents = askProperty(c, w, a.netFrameExtents, 4);
  q.gtkExtents = askProperty(c, w, a.gtkFrameExtents, 4);
  q.wmClass = askProperty(c, w, XCB_ATOM_WM_CLASS, kTextLength);
  q.transient = askProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, 1);
  q.machine = askProperty(c, w, XCB_ATOM_WM_CLIENT_MACHINE, kTextLength);
  q.gtkApplicationId = askProperty(c, w, a.gtkApplicationId, kTextLength);
  q.kdeDesktopFile = askProperty(c, w, a.kdeNetWmDesktopFile, kTextLength);
  return q;
}

// The window inside the top-level window `top`, or nothing when it has gone
// since the list was read.
std::optional<ClientWindow> answer(xcb_connection_t* c, const FrameWindow& top, xcb_window_t w,
                                   const Asked& q, const Atoms& a) {
  // Every reply is collected, also after a missing one, so none is left
  // waiting in the connection.
  auto attributes = collect(xcb_get_window_attributes_reply, c, q.attributes);
  auto geometry = collect(xcb_get_geometry_reply, c, q.geometry);
  auto origin = collect(xcb_translate_coordinates_reply, c, q.origin);
  PropertyReply pid = collectProperty(c, q.pid), type = collectProperty(c, q.type),
                state = collectProperty(c, q.state), desktop = collectProperty(c, q.desktop),
                frame = collectProperty(c, q.frameExtents), gtk = collectProperty(c, q.gtkExtents),
                wmClass = collectProperty(c, q.wmClass),
                transient = collectProperty(c, q.transient),
                machine = collectProperty(c, q.machine),
                gtkId = collectProperty(c, q.gtkApplicationId),
                kdeFile = collectProperty(c, q.kdeDesktopFile);
  if (!attributes || !geometry || !origin) return std::nullopt;
  ClientWindow out;
  WindowFacts& f = out.facts;
  f.id = w;
  f.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
  f.overrideRedirect = attributes->override_redirect != 0;
  f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  // dst_x and dst_y are the client's inside corner in the top-level's
  // inside; the top-level's geometry names its outer corner.
  f.originX = top.x + static_cast<std::int32_t>(top.border) + origin->dst_x;
  f.originY = top.y + static_cast<std::int32_t>(top.border) + origin->dst_y;
  f.width = geometry->width;
  f.height = geometry->height;
  f.border = geometry->border_width;
  f.frameExtents = readExtents(frame.property);
  f.gtkExtents = readExtents(gtk.property);
  bool isTransient = readCardinal(transient.property, XCB_ATOM_WINDOW).has_value();
  f.type = readWindowType(type.property, isTransient, a);
  f.hidden = holdsAtom(state.property, a.netWmStateHidden);
  f.shaded = holdsAtom(state.property, a.netWmStateShaded);
  f.desktop = readCardinal(desktop.property, XCB_ATOM_CARDINAL);
  f.pid = readPid(pid.property);
  f.className = readClassName(wmClass.property, a);
  f.instanceName = readInstanceName(wmClass.property, a);
  out.machine = readText(machine.property, a);
  out.gtkApplicationId = readText(gtkId.property, a);
  out.kdeDesktopFile = readText(kdeFile.property, a);
  return out;
}

// What the earlier flights know of a top-level window that holds no client.
WindowFacts clientless(const TopLevel& t) {
  WindowFacts f;
  f.id = t.id;
  f.clientless = true;
  f.inputOnly = t.inputOnly;
  f.overrideRedirect = t.overrideRedirect;
  f.viewable = t.viewable;
  f.originX = t.frame.x + static_cast<std::int32_t>(t.frame.border);
  f.originY = t.frame.y + static_cast<std::int32_t>(t.frame.border);
  f.width = t.frame.width;
  f.height = t.frame.height;
  f.border = t.frame.border;
  return f;
}

}  // namespace

std::vector<ClientWindow> readWindows(xcb_connection_t* c, std::vector<TopLevel> tops,
                                      const Atoms& a) {
  // Every top-level window counts, frontmost first. A manager's own window
  // (one that holds no client) is known well enough from the last flight.
  std::reverse(tops.begin(), tops.end());
  std::erase_if(tops, [](const TopLevel& t) { return t.gone; });
  std::vector<ClientWindow> windows(tops.size());
  std::vector<std::size_t> withClient;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    if (tops[i].client) {
      withClient.push_back(i);
    } else {
      windows[i].facts = clientless(tops[i]);
    }
  }

  // Flight 4 and on: everything about every client.
  std::vector<bool> gone(tops.size(), false);
  pipeline(
      withClient.size(),
      [&](std::size_t k) {
        const TopLevel& t = tops[withClient[k]];
        return ask(c, t.id, *t.client, a);
      },
      [&](std::size_t k, const Asked& q) {
        std::size_t i = withClient[k];
        const TopLevel& t = tops[i];
        auto w = answer(c, t.frame, *t.client, q, a);
        if (!w) {
          gone[i] = true;
          return;
        }
        if (*t.client != t.id) w->facts.frame = t.frame;
        w->facts.wmState = t.clientState;
        windows[i] = std::move(*w);
      });
  std::vector<ClientWindow> kept;
  kept.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!gone[i]) kept.push_back(std::move(windows[i]));
  }
  return kept;
}

void askServerForPids(xcb_connection_t* c, std::vector<ClientWindow>& windows) {
  std::vector<std::pair<ClientWindow*, xcb_res_query_client_ids_cookie_t>> asked;
  for (ClientWindow& w : windows) {
    if (w.facts.pid || w.facts.clientless) continue;
    xcb_res_client_id_spec_t owner{w.facts.id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    asked.emplace_back(&w, xcb_res_query_client_ids(c, 1, &owner));
  }
  for (auto& [w, cookie] : asked) {
    auto reply = collect(xcb_res_query_client_ids_reply, c, cookie);
    if (!reply) continue;
    // Only the one kind of id was asked for, so every value is a pid.
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
      if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
      std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
      if (pid > 0 && pid <= 0x7fffffffu) w->facts.pid = std::int64_t{pid};
      break;
    }
  }
}

}  // namespace platform::x11
