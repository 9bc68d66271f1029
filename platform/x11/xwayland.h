// Whether the X server is Xwayland, whose clients see input only over X
// windows and only the X windows of the desktop: a recorder there would write
// a silently partial stream, and a listing a stacking that is not the one on
// screen. Main thread, on the control connection.
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <optional>
#include <vector>

namespace platform::x11 {

// Xwayland's three signs, asked along a caller's flights of requests so the
// check adds no round trip of its own: its XWAYLAND extension (newer
// versions), input devices named "xwayland-..." (some versions), and RandR
// monitors named "XWAYLAND<n>" (every version; 22.1 under Weston shows only
// this one). An extension's request on a server without it would make libxcb
// close the connection, so each is sent only where its extension is.
class XwaylandSigns {
 public:
  explicit XwaylandSigns(xcb_connection_t* c) : c_(c) {}
  XwaylandSigns(const XwaylandSigns&) = delete;
  XwaylandSigns& operator=(const XwaylandSigns&) = delete;

  // First flight: asks for the XWAYLAND extension and fetches the XInput and
  // RandR extension data that askNames() needs.
  void askExtension();

  // A later flight: asks for the input devices and the RandR monitors.
  void askNames(xcb_window_t root);

  // Takes the answers asked so far, but the monitors' names: true when the
  // extension or a device shows Xwayland. Asks for the names of the
  // monitors it took, which go out with the connection's next flight.
  bool takeSigns();

  // Takes the monitors' names: true when one is Xwayland's. Every answer is
  // taken even after a sign has shown.
  bool takeMonitorNames();

 private:
  xcb_connection_t* c_;
  std::optional<xcb_query_extension_cookie_t> extension_;
  std::optional<xcb_input_list_input_devices_cookie_t> devices_;
  std::optional<xcb_randr_query_version_cookie_t> randrVersion_;
  std::optional<xcb_randr_get_monitors_cookie_t> monitors_;
  std::vector<xcb_get_atom_name_cookie_t> names_;
};

}  // namespace platform::x11
