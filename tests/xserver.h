// End-to-end harness: a private Xvfb (and, where a test wants one, a window
// manager) on a free display number, XTest input, Xwayland under a headless
// Weston, and the fixture of a suite that shares one Xvfb. The tool itself
// runs as tests/tool.h starts it. Used from the test's main thread only.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/line_reader.h"
#include "tests/process.h"
#include "tests/tool.h"

namespace e2e {

using namespace std::chrono_literals;

class XServer {
 public:
  // Starts Xvfb with the given extra arguments and connects to it. A server
  // that cannot be started fails the test that asked for it.
  explicit XServer(std::vector<std::string> extraArgs = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return connection_ != nullptr; }
  const std::string& display() const { return display_; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const;
  pid_t pid() const { return pid_; }

  // Whether a window manager has taken the screen, asked of the server.
  using Ready = std::function<bool(const XServer&)>;
  // Ready once a manager names its check window (_NET_SUPPORTING_WM_CHECK),
  // as EWMH managers do.
  static bool namesCheckWindow(const XServer& server);
  // Ready once some client redirects the root's children, as every window
  // manager does, EWMH or not.
  static bool redirectsRoot(const XServer& server);

  // Starts the window manager `command` (argv, found on PATH; openbox by
  // default) on this display, with `env` added to the environment, and
  // waits up to 20 s until `ready` says it has taken the screen. False when
  // it does not, or ends first; windowManagerErrors() then tells why.
  bool startWindowManager(std::vector<std::string> command = {"openbox"},
                          Ready ready = namesCheckWindow,
                          std::map<std::string, std::string> env = {});
  // The last lines the window manager wrote to its standard error, or how
  // it ended, for a failure message.
  std::string windowManagerErrors() const;

  // XTest input; each call returns once the server has processed it.
  void move(int x, int y);
  void press(int button);
  void release(int button);
  void click(int button);
  // Sends without waiting for the server (for floods); sync() waits.
  void moveNoSync(int x, int y);
  void buttonNoSync(int button, bool down);
  void sync();

  // Kills the server with the signal.
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  pid_t wm_ = -1;
  int wmStatus_ = -1;     // how the manager ended, once it has
  std::string wmErrors_;  // the file that takes its standard error
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
};

// The fixture of a suite whose tests share one private Xvfb, started before
// the suite's first test and stopped after its last; each test fails at once
// when there is none. (ctest runs every test in a process of its own, and so
// each on a server of its own.) A suite that sets the server up further
// defines its own SetUpTestSuite, which calls this one first.
class SharedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // The tool's options on this server, with `env` added.
  static Tool::Options options(std::map<std::string, std::string> env = {});

  static XServer* server;
};

// A D-Bus session bus of the test's own (dbus-daemon --session), ended with
// the object. Window managers and applications that want a session bus
// (xfwm4 keeps its settings behind one) are given its address, so a test
// does not depend on whatever bus the machine has, or has not, and nothing
// starts one behind the test's back. A bus that cannot be started fails the
// test that asked for it.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return !address_.empty(); }
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Weston's headless back end with Xwayland, in a runtime directory of its
// own: the X display that Xwayland serves there, for tests of what the tool
// does on Xwayland. Nothing may be injected into it: Xwayland 22.1 crashes
// on XTest input. A Weston that cannot be started fails the test that asked
// for it.
class XwaylandServer {
 public:
  XwaylandServer();
  ~XwaylandServer();
  XwaylandServer(const XwaylandServer&) = delete;
  XwaylandServer& operator=(const XwaylandServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string runtimeDir_;
  std::string display_;
};

// A listening Unix socket posing as display :N, for the first free N in
// [first, last): the socket, its path and the display name; fd -1 when none
// could be had. `flags` go to socket() (SOCK_NONBLOCK, SOCK_CLOEXEC).
struct DisplaySocket {
  int fd = -1;
  std::string path;
  std::string display;
};
DisplaySocket listenAsDisplay(int first, int last, int flags);

// The atom of that name, interned; XCB_NONE when the server gives none.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name);

// The 32-bit items of a window's property of any type, as the server has
// them now; empty when it is missing or of another format.
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property);

}  // namespace e2e
