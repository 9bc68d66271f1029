// End-to-end harness: a private Xvfb (and, where a test wants one, a window
// manager) on a free display number, XTest input, and the real binary run as
// a child with pipes on its standard streams. Used from the test's main
// thread only.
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

namespace e2e {

using namespace std::chrono_literals;

// Monotonic-clock seconds, the tool's own clock.
double monotonicNow();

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
  int wmStatus_ = -1;       // how the manager ended, once it has
  std::string wmErrors_;    // the file that takes its standard error
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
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

// The tool run as a child process.
class Tool {
 public:
  struct Options {
    std::vector<std::string> args;
    // What runs in place of the tool's binary: a helper, or a wrapper with
    // its own arguments that then runs the tool; args follow it.
    std::vector<std::string> command;
    std::map<std::string, std::string> env;  // added to (or, empty value, removed from) the environment
    bool closeStdin = false;                 // start with descriptor 0 closed
    bool closeStdout = false;
    bool closeStderr = false;
    bool nullStdin = false;                  // start with /dev/null as standard input
    bool nonBlockingStdout = false;          // the standard-output pipe in O_NONBLOCK mode
    bool nonBlockingStdin = false;           // the standard-input pipe in O_NONBLOCK mode
  };
  explicit Tool(const Options& options);
  ~Tool();
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  pid_t pid() const { return pid_; }

  // The next whole line of standard output (without its line feed), or
  // nothing when none arrives in time or the stream ended.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 5s);
  // Every line that arrives until the stream ends or the timeout passes.
  std::vector<std::string> readUntilEnd(std::chrono::milliseconds timeout = 5s);
  // Bytes of standard output after the last whole line handed out.
  const std::string& pending() const { return buffer_; }
  // Reads whatever arrives within the timeout into the buffer.
  void pump(std::chrono::milliseconds timeout);

  void writeStdin(const std::string& bytes);
  void closeStdin();
  // Closes this end of the standard-output pipe: the reader has gone.
  void closeStdoutReader();
  std::string readStderr(std::chrono::milliseconds timeout = 2s);

  // The exit status, or nothing if it has not ended in time (it is then
  // killed). A death by signal gives 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds timeout = 5s);
  // User plus system CPU seconds the child used, once wait() has reaped it.
  double cpuSeconds() const { return cpuSeconds_; }
  // Its peak resident memory in kB, once wait() has reaped it.
  long peakMemoryKb() const { return peakMemoryKb_; }

  int stdoutFd() const { return out_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  bool ended_ = false;
  bool reaped_ = false;
  int status_ = 0;
  double cpuSeconds_ = 0;
  long peakMemoryKb_ = 0;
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

// Path to the binary under test.
const char* toolPath();

// Asks the process to end with SIGTERM and reaps it, killing it when it has
// not ended within a few seconds. Nothing for a pid of 0 or less.
void stopProcess(pid_t pid);

// The atom of that name, interned; XCB_NONE when the server gives none.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name);

// The 32-bit items of a window's property of any type, as the server has
// them now; empty when it is missing or of another format.
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property);

}  // namespace e2e
