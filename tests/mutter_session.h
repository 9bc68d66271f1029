// End-to-end harness for GNOME's Wayland session: a headless mutter with one
// or more virtual monitors, in a private D-Bus session (a bus of its own
// that activates nothing) and runtime directory, with PipeWire and
// WirePlumber running in it for screen-cast streams, and dconf's service for
// the session's settings (GNOME Shell's keeps them in a key file). Pointer input goes
// through a RemoteDesktop session of the harness's own. Headless mutter reads
// no input devices: a test moves the pointer here and writes buttons and
// wheel into emulated devices that the tool reads. Needs the packages
// mutter, pipewire, wireplumber, dbus and dconf-service (scripts/deps.sh). Used from the
// test's main thread only.
//
//   MutterSession mutter;            // or MutterSession(std::vector<MonitorSize>{{1280, 720},
//   {800, 600}}) REQUIRE_MUTTER(mutter);          // fails in CI, skips elsewhere
//   mutter.moveTo(300, 200);         // the compositor's pointer, desktop coordinates
//   Tool tool({.env = mutter.toolEnvironment()});
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/require.h"

struct sd_bus;

namespace e2e {

#define REQUIRE_MUTTER(mutter) REQUIRE_SESSION(mutter, "headless mutter")

// A virtual monitor to start mutter with.
struct MonitorSize {
  int width = 1280;
  int height = 720;
};

// A Shell extension to install and enable: its folder and its uuid.
struct ShellExtension {
  std::string dir;
  std::string uuid;
};

// Whether the shell runs Xwayland for X clients, as a desktop session does.
enum class X11 { kNone, kXwayland };

class MutterSession {
 public:
  using Size = MonitorSize;
  struct Monitor {
    std::string connector;  // "Meta-0", ...
    int x = 0, y = 0;       // its place on the desktop
    int width = 0, height = 0;
  };

  // Starts the bus, PipeWire, WirePlumber and mutter with one virtual
  // monitor per size, and waits until mutter's ScreenCast and RemoteDesktop
  // APIs are on the bus and its Wayland socket is there. Never fails the
  // test itself: ok() says whether it worked and whyNot() why not.
  explicit MutterSession(std::vector<MonitorSize> monitors = {MonitorSize{}});
  // GNOME Shell in place of plain mutter (gnome-shell --headless, with a
  // system bus of its own), with the extension in folder `extension`
  // installed under its uuid and enabled; with X11::kXwayland it also
  // offers an X display, and waits until that display answers.
  explicit MutterSession(const ShellExtension& extension, X11 x11 = X11::kNone);
  ~MutterSession();
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  bool ok() const { return whyNot_.empty(); }
  const std::string& whyNot() const { return whyNot_; }

  // The variables that put a client into this session: WAYLAND_DISPLAY,
  // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, and XDG_CONFIG_HOME and
  // GSETTINGS_BACKEND for its settings; DISPLAY and XAUTHORITY those of
  // Xwayland, or removed without it.
  std::map<std::string, std::string> toolEnvironment() const;
  const std::string& busAddress() const { return busAddress_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  pid_t pid() const { return mutter_; }
  // Xwayland's display (":N") and its authority file; empty without it.
  const std::string& xDisplay() const { return xDisplay_; }
  // Seconds from the constructor's start until mutter was ready.
  double startSeconds() const { return startSeconds_; }
  // The monitors as mutter placed them, the primary one first.
  const std::vector<Monitor>& monitors() const { return monitors_; }
  // mutter's standard error so far.
  std::string log() const;

  // Moves the pointer to a point of the desktop; returns once mutter has
  // taken the request (a D-Bus round trip), false when it refused it.
  bool moveTo(double x, double y);
  // The same move sent without waiting for mutter's answer (it sends none),
  // for input faster than a round trip; false when it could not be sent.
  bool sendMoveTo(double x, double y);
  // A button (evdev code) through the same session; for tests that do not
  // need the tool to see real devices.
  bool button(int evdevCode, bool down);

  // GNOME Shell opens its overview as it starts, as after a login, and a
  // first click then only closes it. This opens or closes it as the user
  // would (closing waits for the start's first) and returns once the shell
  // says it is so; false when that did not come within 10 s.
  bool showOverview(bool shown);

  // Starts a client of this session (argv), with Xwayland's display where
  // there is one, so an X client opens its window there; its pid. It is
  // ended with the session.
  pid_t startClient(const std::vector<std::string>& argv);

  // Sets a GSettings key of the session (gsettings set SCHEMA KEY VALUE,
  // VALUE in GVariant text); false when that failed.
  bool setSetting(const std::string& schema, const std::string& key, const std::string& value);

  // The ScreenCast sessions that exist on mutter now, the harness's own
  // included; nothing when mutter cannot be asked.
  std::optional<int> screenCastSessions();
  // The PipeWire nodes of screen-cast streams now (mutter's own sources),
  // the harness's own stream included; nothing when PipeWire cannot be asked.
  std::optional<int> screenCastNodes();

 private:
  bool start(const std::vector<Size>& sizes);
  bool startShellSetup();
  bool startInput();
  bool readMonitors();
  bool findXwayland();
  // The monitor's stream under the point and the point in its coordinates.
  bool streamAt(double& x, double& y, std::string& stream) const;
  pid_t spawnHere(const std::vector<std::string>& argv, const std::string& logName);
  std::vector<std::string> environmentEntries() const;
  std::vector<std::string> clientEntries() const;  // and the session's displays

  std::string dir_;         // temporary: the bus configuration, runtime dir, logs
  std::string runtimeDir_;  // XDG_RUNTIME_DIR, 0700
  std::string socket_;      // WAYLAND_DISPLAY
  std::string busAddress_;
  std::string whyNot_;
  pid_t bus_ = -1;
  pid_t pipewire_ = -1;
  pid_t wireplumber_ = -1;
  pid_t dconf_ = -1;  // plain mutter's settings service
  pid_t mutter_ = -1;
  pid_t systemBus_ = -1;          // gnome-shell's
  std::string extension_, uuid_;  // the shell's extension, when it is gnome-shell
  X11 x11_ = X11::kNone;
  bool overviewSeen_ = false;  // the shell has opened its overview
  std::string xDisplay_, xAuthority_;
  std::vector<pid_t> clients_;
  double startSeconds_ = 0;
  std::vector<Monitor> monitors_;
  sd_bus* connection_ = nullptr;
  std::string remoteDesktop_;         // the input session's object path
  std::vector<std::string> streams_;  // one per monitor, for absolute motion
};

}  // namespace e2e
