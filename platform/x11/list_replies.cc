// GetProperty for the listing.
#include "platform/x11/list_replies.h"

namespace platform::x11 {

unsigned askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                     std::uint32_t length) {
  if (atom == XCB_ATOM_NONE) return 0;
  return xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, length).sequence;
}

PropertyReply collectProperty(xcb_connection_t* c, unsigned sequence) {
  PropertyReply out;
  if (sequence == 0) return out;
  out.reply = collect(xcb_get_property_reply, c, xcb_get_property_cookie_t{sequence});
  if (out.reply) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.reply.get());
    out.property = readProperty({bytes, 32 + std::size_t{out.reply->length} * 4});
  }
  return out;
}

}  // namespace platform::x11
