// Xwayland's signs, asked and taken on the control connection. Main thread.
#include "platform/x11/xwayland.h"

#include <cstdlib>
#include <string_view>

#include "platform/x11/connection.h"
#include "platform/x11/screen_decode.h"

namespace platform::x11 {

namespace {

bool present(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r && r->present;
}

// Takes one answer; an error or a broken connection gives nullptr.
template <typename R, typename Cookie>
Reply<R> take(R* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c,
              std::optional<Cookie>& cookie) {
  if (!cookie) return nullptr;
  xcb_generic_error_t* error = nullptr;
  Reply<R> reply(replyOf(c, *cookie, &error));
  std::free(error);
  cookie.reset();
  return reply;
}

bool namesXwaylandDevice(const xcb_input_list_input_devices_reply_t* reply) {
  constexpr std::string_view kPrefix = "xwayland-";
  for (auto it = xcb_input_list_input_devices_names_iterator(reply); it.rem; xcb_str_next(&it)) {
    std::string_view name(xcb_str_name(it.data), xcb_str_name_length(it.data));
    if (name.starts_with(kPrefix)) return true;
  }
  return false;
}

}  // namespace

void XwaylandSigns::askExtension() {
  static const char kName[] = "XWAYLAND";
  extension_ = xcb_query_extension(c_, sizeof kName - 1, kName);
  xcb_prefetch_extension_data(c_, &xcb_input_id);
  xcb_prefetch_extension_data(c_, &xcb_randr_id);
}

void XwaylandSigns::askNames(xcb_window_t root) {
  if (present(c_, &xcb_input_id)) devices_ = xcb_input_list_input_devices(c_);
  if (present(c_, &xcb_randr_id)) {
    // Monitors came with RandR 1.5; the version goes first so the server
    // answers as 1.5 does. Inactive monitors count too.
    randrVersion_ = xcb_randr_query_version(c_, 1, 5);
    monitors_ = xcb_randr_get_monitors(c_, root, 0);
  }
}

bool XwaylandSigns::takeSigns() {
  bool found = false;
  if (auto r = take(xcb_query_extension_reply, c_, extension_)) found = r->present;
  if (auto r = take(xcb_input_list_input_devices_reply, c_, devices_)) {
    found = found || namesXwaylandDevice(r.get());
  }
  take(xcb_randr_query_version_reply, c_, randrVersion_);
  if (auto r = take(xcb_randr_get_monitors_reply, c_, monitors_)) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      names_.push_back(xcb_get_atom_name(c_, it.data->name));
    }
  }
  return found;
}

bool XwaylandSigns::takeMonitorNames() {
  bool found = false;
  for (xcb_get_atom_name_cookie_t cookie : names_) {
    std::optional<xcb_get_atom_name_cookie_t> asked = cookie;
    auto reply = take(xcb_get_atom_name_reply, c_, asked);
    if (!reply) continue;
    std::string_view name(xcb_get_atom_name_name(reply.get()),
                          static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    found = found || isXwaylandName(name);
  }
  names_.clear();
  return found;
}

}  // namespace platform::x11
