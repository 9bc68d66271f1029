// The X11 provider's connections: the control connection to the server named
// by DISPLAY, opened on first use, which carries every request of the tool's,
// and the further connections that the RECORD stream and the wake alarms
// need. Main thread only.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform::x11 {

// The control connection, or nullptr when there is no usable server. The
// first call connects; later calls give the same answer.
xcb_connection_t* connection();

// Whether connection() has been called since controlTaken(). Only a caller
// of connection() can have left a request unflushed on the control
// connection, or made a round trip that pulled events into XCB's queue,
// where no wait sees them; the run loop takes the connection's queued
// events and flushes it only then, or when its socket has something.
bool controlUsed();
void controlTaken();

// The default screen of that connection, or nullptr.
xcb_screen_t* screen();

// Opens a further connection to the same server and asks it for the
// extension it will use at once, so that the answer is there when it is
// needed; nullptr when the server cannot be reached. It touches nothing of
// the control connection's, so the reader thread may call it too.
xcb_connection_t* connectFor(xcb_extension_t* ext);

// Whether the server has the extension, from the connection's cached answer
// (asked for with xcb_prefetch_extension_data before, or asked now).
bool hasExtension(xcb_connection_t* c, xcb_extension_t* ext);

// The next event on the control connection, waiting at most until the
// deadline (posix::monotonicMs()); nullptr when none came or the connection
// broke. The caller frees it.
xcb_generic_event_t* waitForControlEvent(double deadlineMs);

// Owns one XCB reply (or error), freed with std::free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace platform::x11
