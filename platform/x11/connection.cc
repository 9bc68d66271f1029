// The control connection, opened on first use, and the further connections
// of the recorder. Main thread only.
#include "platform/x11/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <string>

#include "platform/posix/clock.h"
#include "platform/x11/operations.h"

namespace platform::x11 {

namespace {

bool connectTried = false;
bool used = false;  // connection() was called since controlTaken()
xcb_connection_t* control = nullptr;
xcb_screen_t* rootScreen = nullptr;

// libxcb reads the authority file (XAUTHORITY, else ~/.Xauthority) to its
// end before it connects. A device there would be read for ever (/dev/zero
// holds a core at 100 %), and a FIFO's open waits for a writer. Such a file
// holds no credentials: the tool then has no server, and says so at once.
// A file that does not exist is no fault: the server is asked without
// credentials, as libxcb does.
bool authorityFileUsable() {
  std::string path;
  if (const char* named = std::getenv("XAUTHORITY")) {
    path = named;
  } else if (const char* home = std::getenv("HOME")) {
    path = std::string(home) + "/.Xauthority";
  }
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

// libxcb writes the server's refusal reason (an authorization failure, say)
// straight to descriptor 2; the tool has one message of its own, so the
// connection is made with descriptor 2 pointing at the null device. The
// main thread connects at start-up, before any thread of the tool writes to
// descriptor 2; the reader thread opens a killed wake connection again, and
// then nothing else of the tool writes there either.
xcb_connection_t* connectQuietly(int* screenNumber) {
  if (!authorityFileUsable()) return nullptr;
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved != -1 && null != -1) dup2(null, 2);
  xcb_connection_t* c = xcb_connect(nullptr, screenNumber);
  if (saved != -1 && null != -1) dup2(saved, 2);
  if (null != -1) close(null);
  if (saved != -1) close(saved);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  // The connection's socket must not leak into anything the tool might start.
  fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
  return c;
}

}  // namespace

xcb_connection_t* connection() {
  used = true;
  if (!connectTried) {
    connectTried = true;
    // libxcb writes to its socket without MSG_NOSIGNAL, so a server that goes
    // away at the moment of a write would raise SIGPIPE and kill the tool.
    // Ignored, a broken pipe comes back as EPIPE from the write: libxcb then
    // marks the connection broken, and the record stream ends the recorder.
    std::signal(SIGPIPE, SIG_IGN);
    int screenNumber = 0;
    control = connectQuietly(&screenNumber);
    if (control) {
      xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(control));
      for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
      rootScreen = it.rem ? it.data : nullptr;
      if (!rootScreen) {
        xcb_disconnect(control);
        control = nullptr;
      }
    }
  }
  return control;
}

xcb_screen_t* screen() { return connection() ? rootScreen : nullptr; }

void sharedApplication() { connection(); }

bool controlUsed() { return used; }

void controlTaken() { used = false; }

xcb_connection_t* connectFor(xcb_extension_t* ext) {
  int screenNumber = 0;
  xcb_connection_t* c = connectQuietly(&screenNumber);
  if (!c) return nullptr;
  xcb_prefetch_extension_data(c, ext);
  xcb_flush(c);
  return c;
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r && r->present;
}

xcb_generic_event_t* waitForControlEvent(double deadlineMs) {
  for (;;) {
    if (xcb_generic_event_t* ev = xcb_poll_for_event(control)) return ev;
    if (xcb_connection_has_error(control)) return nullptr;
    double left = deadlineMs - posix::monotonicMs();
    if (left <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(control), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::ceil(left)));
  }
}

}  // namespace platform::x11
