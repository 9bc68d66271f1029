// The listing's questions and their answers: a reply collected (errors
// dropped, each one a sign of life for the silence watch), GetProperty asked
// and decoded, and pipelines of questions over many windows with a bounded
// number outstanding. Main thread only.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <span>

#include "platform/x11/connection.h"
#include "platform/x11/silence_watch.h"
#include "platform/x11/window_decode.h"

namespace platform::x11 {

// GetProperty lengths, in 32-bit units.
inline constexpr std::uint32_t kListLength = 1u << 22;  // a window list: millions of windows
inline constexpr std::uint32_t kAtomListLength = 64;
inline constexpr std::uint32_t kTextLength = 1024;

// Collects one reply; an error (a window that has gone, say) is dropped and
// gives nullptr, as does a broken connection.
template <typename R, typename Cookie>
Reply<R> collect(R* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                 xcb_connection_t* c, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<R> reply(replyOf(c, cookie, &error));
  std::free(error);
  noteProgress();
  return reply;
}

// The children a QueryTree reply lists, bottom to top, counted by the
// reply's length: its 16-bit count wraps beyond 65 535 windows.
inline std::span<const xcb_window_t> treeChildren(const xcb_query_tree_reply_t* tree) {
  if (!tree) return {};
  return {xcb_query_tree_children(tree), std::size_t{tree->length}};
}

// Sends a GetProperty for any type; sequence 0 (nothing sent) when the
// server does not know the atom, so no window can carry the property.
unsigned askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                     std::uint32_t length);

// A GetProperty reply with its decoded header; the view points into the
// reply, which travels with it: keep the whole while the property is read.
struct PropertyReply {
  Reply<xcb_get_property_reply_t> reply;
  std::optional<Property> property;
};

// The reply to askProperty's request; no property for sequence 0.
PropertyReply collectProperty(xcb_connection_t* c, unsigned sequence);

// Keeps at most this many items' questions outstanding in every flight
// over many windows, so that what waits in the connection stays bounded
// however long a list is.
inline constexpr std::size_t kInFlight = 4096;

// Sends ask(i) for each i below n and hands its cookies to take(i, asked),
// in order, as one pipeline with at most kInFlight items outstanding.
template <typename Ask, typename Take>
void pipeline(std::size_t n, Ask ask, Take take) {
  std::deque<decltype(ask(std::size_t{0}))> asked;
  std::size_t sent = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (; sent < n && sent < i + kInFlight; ++sent) asked.push_back(ask(sent));
    take(i, asked.front());
    asked.pop_front();
  }
}

}  // namespace platform::x11
