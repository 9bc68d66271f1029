// The X11 provider's shared connection: the control connection to the server
// named by DISPLAY, opened on first use. Main thread only.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform::x11 {

// The control connection, or nullptr when there is no usable server. The
// first call connects; later calls give the same answer.
xcb_connection_t* connection();

// The default screen of that connection, or nullptr.
xcb_screen_t* screen();

// Owns one XCB reply (or error), freed with std::free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace platform::x11
