// End-to-end harness for KDE Plasma's Wayland session: a headless KWin
// (kwin_wayland --virtual) in a private D-Bus session and runtime directory
// of its own, pointer input through KWin's fake-input protocol, and KWin
// scripts run on it. Headless KWin reads no input devices: a test moves the
// pointer through fake input and writes buttons and wheel into emulated
// devices (tests/input_testbed.h) that the tool reads. Needs the packages
// kwin-wayland and dbus (scripts/deps.sh). Used from the test's main thread
// only.
//
//   KWinSession kwin;
//   REQUIRE_KWIN(kwin);              // fails in CI, skips elsewhere
//   kwin.moveTo(300, 200);           // the compositor's pointer, at once
//   Tool tool({.env = kwin.toolEnvironment()});
//
// KWin's binary carries a file capability that these machines cannot grant,
// so the session runs a plain copy of it, which works only under its own
// name (kwin_wayland) in a directory of its own.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/require.h"

namespace e2e {

#define REQUIRE_KWIN(kwin) REQUIRE_SESSION(kwin, "headless KWin")

struct FakeInput;

class KWinSession {
 public:
  // Starts the bus and KWin and waits until KWin owns org.kde.KWin and its
  // Wayland socket is there. Never fails the test itself: ok() says whether
  // it worked and whyNot() why not. `extraEnv` goes to KWin's environment.
  explicit KWinSession(std::vector<std::string> extraEnv = {});
  ~KWinSession();
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;

  bool ok() const { return fakeInput_ != nullptr; }
  const std::string& whyNot() const { return whyNot_; }

  // The variables that put a client into this session: WAYLAND_DISPLAY,
  // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS; DISPLAY removed.
  std::map<std::string, std::string> toolEnvironment() const;
  // The same as NAME=VALUE entries.
  std::vector<std::string> environmentEntries() const;
  const std::string& busAddress() const { return busAddress_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  pid_t pid() const { return kwin_; }
  // Seconds from the constructor's start until KWin was ready.
  double startSeconds() const { return startSeconds_; }
  // KWin's standard error so far: its log, and what scripts print ("js: ...").
  std::string log() const;

  // Pointer input through fake input; each call returns once KWin has taken
  // the request (a round trip).
  void moveTo(double x, double y);
  void moveToNoSync(double x, double y);
  void button(int evdevCode, bool down);
  void sync();

  // Loads and runs a KWin script of this text and waits until it printed
  // `marker` (print() lines land in KWin's log); the line that holds it, or
  // nothing when it did not come within `seconds`. The script stays loaded
  // under `name` until unloadScript().
  std::optional<std::string> runScript(const std::string& name, const std::string& text,
                                       const std::string& marker, double seconds = 5);
  bool unloadScript(const std::string& name);
  // Whether KWin has a script loaded under that name.
  std::optional<bool> isScriptLoaded(const std::string& name);
  // Where KWin has the pointer now, asked of a script.
  std::optional<std::pair<double, double>> pointer();

  // Starts a Wayland client (argv, found on PATH) in this session; its pid.
  // It is stopped with the session.
  pid_t startClient(const std::vector<std::string>& argv);

 private:
  bool start(const std::vector<std::string>& extraEnv);
  std::optional<std::string> call(const std::vector<std::string>& dbusSendArgs);

  std::string dir_;         // temporary: the copied binary, the runtime dir, logs
  std::string runtimeDir_;  // XDG_RUNTIME_DIR, 0700
  std::string socket_;      // WAYLAND_DISPLAY
  std::string busAddress_;
  std::string whyNot_;
  pid_t bus_ = -1;
  pid_t kwin_ = -1;
  std::vector<pid_t> clients_;
  double startSeconds_ = 0;
  int scripts_ = 0;
  std::unique_ptr<FakeInput> fakeInput_;
};

}  // namespace e2e
