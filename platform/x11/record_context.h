// The RECORD context: every client's core pointer events and, once some
// device scrolls smoothly, the XInput 1 events that carry each device's
// valuators and presses. Asked for and widened on the control connection,
// enabled on a data connection of its own. Main thread only.
#pragma once

#include <xcb/record.h>
#include <xcb/xcb.h>


namespace platform::x11 {

// A context asked for, its answer still to come.
struct PendingContext {
  xcb_record_context_t context = 0;
  xcb_void_cookie_t created{};
  xcb_void_cookie_t mappingRecorded{};
};

// Asks for the context, with the device events only when some device
// scrolls smoothly already; the answer is taken by enableContext().
PendingContext askContext();

// Adds the device events to the context, enabled or not, once a device that
// scrolls smoothly has come; nothing before askContext() or when they are
// recorded already. The stream stays one: the server records them from then
// on in its own order.
void recordDeviceEvents();

// Whether the control connection's pointer MappingNotify is recorded in the
// stream, in the server's order among the pointer events: the mapping is
// then changed where the stream says, so that a release made just before
// a change keeps the button of its press. Known once enableContext() has
// given a sequence; until then, and on a server that refused, the control
// connection's own MappingNotify is the one to go by.
bool mappingInStream();

// Enables the context, once the server has made it, on `on`: a connection of
// its own that carries nothing else from then on, and that has been asked
// for the extension already. The enable request is flushed before this
// returns, and XCB has read nothing the server sent after it: its replies,
// which are the stream, are left whole in the socket for the reader
// (record_reader.h). False when the server refused.
bool enableContext(xcb_connection_t* on, const PendingContext& pending);

}  // namespace platform::x11
