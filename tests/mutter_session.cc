// The headless GNOME session of the end-to-end tests: its bus, PipeWire,
// WirePlumber and mutter, and the RemoteDesktop session that moves its
// pointer.
#include "tests/mutter_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/clock.h"
#include "tests/process.h"

extern char** environ;

namespace e2e {

namespace {

constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
// The user's settings database, as in a desktop session.
constexpr const char* kDconf = "ca.desrt.dconf";
constexpr const char* kDconfService = "/usr/libexec/dconf-service";

// A session bus that activates no service: nothing the tests did not start
// runs on it, and nothing outlives the bus.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

bool hasOwner(sd_bus* bus, const char* name) {
  sd_bus_message* reply = nullptr;
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name) >= 0) {
    sd_bus_message_read(reply, "b", &owned);
  }
  sd_bus_message_unref(reply);
  return owned != 0;
}

// Sends the call; the object path of its reply, or empty when it failed.
std::string callForPath(sd_bus* bus, sd_bus_message* request) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string result;
  if (sd_bus_call(bus, request, 5'000'000, &error, &reply) >= 0) {
    const char* out = nullptr;
    if (sd_bus_message_read(reply, "o", &out) >= 0 && out) result = out;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

// The X displays whose lock files name the process, lowest first.
std::vector<int> displaysOf(pid_t pid) {
  std::vector<int> displays;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 7 && name.rfind(".X", 0) == 0 && name.ends_with("-lock") &&
        std::atoi(readTextFile(entry.path()).c_str()) == pid) {
      displays.push_back(std::atoi(name.c_str() + 2));
    }
  }
  std::sort(displays.begin(), displays.end());
  return displays;
}

}  // namespace

MutterSession::MutterSession(std::vector<Size> monitors) {
  double begin = monotonicNow();
  signal(SIGPIPE, SIG_IGN);
  if (start(monitors) && startInput() && readMonitors()) {
    startSeconds_ = monotonicNow() - begin;
    return;
  }
  if (whyNot_.empty()) whyNot_ = "did not start";
  std::string tail = log();
  if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
  if (!tail.empty()) whyNot_ += "; mutter's log ends:\n" + tail;
}

MutterSession::MutterSession(const ShellExtension& extension, X11 x11)
    : extension_(extension.dir), uuid_(extension.uuid), x11_(x11) {
  double begin = monotonicNow();
  signal(SIGPIPE, SIG_IGN);
  if (start({MonitorSize{}}) && startInput() && readMonitors() &&
      (x11_ == X11::kNone || findXwayland())) {
    startSeconds_ = monotonicNow() - begin;
    return;
  }
  if (whyNot_.empty()) whyNot_ = "did not start";
  whyNot_ += "; gnome-shell's log ends:\n" + lastLines(log(), 30);
}

pid_t MutterSession::startClient(const std::vector<std::string>& argv) {
  pid_t pid = spawn({.argv = argv, .env = clientEntries(), .endsWithTest = true});
  clients_.push_back(pid);
  return pid;
}

MutterSession::~MutterSession() {
  for (pid_t c : clients_) killProcess(c);
  sd_bus_flush_close_unref(connection_);
  // mutter first: it is the bus's client; the bus last, so nothing is left
  // talking to a bus that went away. mutter at times spends seconds ending
  // on SIGTERM, and nothing it would save is needed.
  killProcess(mutter_);
  // Killed, mutter leaves its X displays' locks and sockets behind.
  for (int n : x11_ == X11::kXwayland ? displaysOf(mutter_) : std::vector<int>{}) {
    std::error_code ignored;
    std::filesystem::remove("/tmp/.X" + std::to_string(n) + "-lock", ignored);
    std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(n), ignored);
  }
  stopProcess(wireplumber_);
  stopProcess(pipewire_);
  stopProcess(dconf_);
  stopProcess(bus_);
  stopProcess(systemBus_);
  // What the shell (ibus-daemon and its engine) and the bus (portals it
  // activated) started of their own outlives them.
  if (!runtimeDir_.empty()) endProcessesWithEnvironmentEntry("XDG_RUNTIME_DIR=" + runtimeDir_);
  if (!busAddress_.empty())
    endProcessesWithEnvironmentEntry("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  if (!dir_.empty() && !std::getenv("TRELK_MUTTER_KEEP")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::vector<std::string> MutterSession::environmentEntries() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (key == "DISPLAY" || key == "XAUTHORITY" || key == "WAYLAND_DISPLAY" ||
        key == "XDG_RUNTIME_DIR" || key == "DBUS_SESSION_BUS_ADDRESS" || key == "HOME" ||
        key.rfind("XDG_", 0) == 0 || key.rfind("PIPEWIRE_", 0) == 0 || key == "GSETTINGS_BACKEND" ||
        key == "DBUS_SYSTEM_BUS_ADDRESS") {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("HOME=" + dir_ + "/home");
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
  env.push_back("XDG_CONFIG_HOME=" + dir_ + "/home/.config");
  env.push_back("XDG_STATE_HOME=" + dir_ + "/home/.local/state");
  env.push_back("XDG_DATA_HOME=" + dir_ + "/home/.local/share");
  env.push_back("XDG_CACHE_HOME=" + dir_ + "/home/.cache");
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  if (extension_.empty()) {
    // The session's own dconf service keeps the settings.
    env.push_back("GSETTINGS_BACKEND=dconf");
  } else {
    // The shell reads its enabled extensions from a file the harness wrote.
    env.push_back("GSETTINGS_BACKEND=keyfile");
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_ + "/system-bus");
  }
  return env;
}

std::vector<std::string> MutterSession::clientEntries() const {
  std::vector<std::string> env = environmentEntries();
  env.push_back("WAYLAND_DISPLAY=" + socket_);
  if (!xDisplay_.empty()) {
    env.push_back("DISPLAY=" + xDisplay_);
    env.push_back("XAUTHORITY=" + xAuthority_);
  }
  return env;
}

std::map<std::string, std::string> MutterSession::toolEnvironment() const {
  return {{"WAYLAND_DISPLAY", socket_},
          {"XDG_RUNTIME_DIR", runtimeDir_},
          {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
          {"XDG_CONFIG_HOME", dir_ + "/home/.config"},
          {"GSETTINGS_BACKEND", extension_.empty() ? "dconf" : "keyfile"},
          {"DISPLAY", xDisplay_},
          {"XAUTHORITY", xAuthority_}};
}

bool MutterSession::setSetting(const std::string& schema, const std::string& key,
                               const std::string& value) {
  return capture({"gsettings", "set", schema, key, value}, environmentEntries(), 10s).has_value();
}

std::string MutterSession::log() const {
  return dir_.empty() ? "" : readTextFile(dir_ + "/mutter.log");
}

pid_t MutterSession::spawnHere(const std::vector<std::string>& argv, const std::string& logName) {
  int log = open((dir_ + "/" + logName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = spawn(
      {.argv = argv, .env = environmentEntries(), .out = log, .err = log, .endsWithTest = true});
  if (log >= 0) close(log);
  return pid;
}

bool MutterSession::start(const std::vector<Size>& sizes) {
  std::vector<std::string> tools = {"mutter", "pipewire", "wireplumber", "dbus-daemon", "pw-dump"};
  if (x11_ == X11::kXwayland) tools.insert(tools.end(), {"Xwayland", "xdpyinfo"});
  for (const std::string& tool : tools) {
    if (!capture({"sh", "-c", "command -v " + tool}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}, 10s)) {
      whyNot_ = tool + " is not installed (scripts/deps.sh installs it)";
      return false;
    }
  }
  char pattern[] = "/tmp/trelk-mutter.XXXXXX";
  if (!mkdtemp(pattern)) {
    whyNot_ = "no temporary folder";
    return false;
  }
  dir_ = pattern;
  runtimeDir_ = dir_ + "/run";
  mkdir(runtimeDir_.c_str(), 0700);
  std::filesystem::create_directories(dir_ + "/home/.config");
  std::string socketPath = dir_ + "/bus";
  std::string config = kBusConfig;
  config.replace(config.find("@SOCKET@"), 8, socketPath);
  std::ofstream(dir_ + "/bus.conf") << config;
  busAddress_ = "unix:path=" + socketPath;

  bus_ = spawnHere({"dbus-daemon", "--nofork", "--config-file=" + dir_ + "/bus.conf"}, "bus.log");
  double deadline = monotonicNow() + 20;
  while (access(socketPath.c_str(), F_OK) != 0 && monotonicNow() < deadline) {
    std::this_thread::sleep_for(5ms);  // waiting for another process's socket
  }
  if (sd_bus_new(&connection_) < 0 || sd_bus_set_address(connection_, busAddress_.c_str()) < 0 ||
      sd_bus_set_bus_client(connection_, 1) < 0 || sd_bus_start(connection_) < 0) {
    whyNot_ = "the private D-Bus session did not start: " + readTextFile(dir_ + "/bus.log");
    return false;
  }

  if (!extension_.empty() && !startShellSetup()) return false;
  pipewire_ = spawnHere({"pipewire"}, "pipewire.log");
  while (access((runtimeDir_ + "/pipewire-0").c_str(), F_OK) != 0 && monotonicNow() < deadline) {
    std::this_thread::sleep_for(5ms);  // waiting for another process's socket
  }
  wireplumber_ = spawnHere({"wireplumber"}, "wireplumber.log");
  if (extension_.empty()) {
    if (access(kDconfService, X_OK) != 0) {
      whyNot_ = "dconf-service is not installed (scripts/deps.sh installs it)";
      return false;
    }
    dconf_ = spawnHere({kDconfService}, "dconf.log");
  }

  socket_ = "wayland-trelk";
  std::vector<std::string> argv = {extension_.empty() ? "mutter" : "gnome-shell", "--headless",
                                   "--wayland", "--wayland-display=" + socket_};
  if (x11_ == X11::kNone) argv.push_back("--no-x11");
  for (const Size& s : sizes) {
    argv.push_back("--virtual-monitor");
    argv.push_back(std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  mutter_ = spawnHere(argv, "mutter.log");
  for (;;) {
    if (hasOwner(connection_, kScreenCast) && hasOwner(connection_, kRemoteDesktop) &&
        (dconf_ < 0 || hasOwner(connection_, kDconf)) &&
        access((runtimeDir_ + "/" + socket_).c_str(), F_OK) == 0) {
      return true;
    }
    if (waitpid(mutter_, nullptr, WNOHANG) == mutter_) {
      mutter_ = -1;
      whyNot_ = "mutter ended at start-up";
      return false;
    }
    if (monotonicNow() > deadline) {
      whyNot_ = "mutter's ScreenCast API did not come on the bus within 20 s";
      return false;
    }
    std::this_thread::sleep_for(5ms);  // waiting for another process's start-up
  }
}

// gnome-shell's needs beyond mutter's: a system bus (its layout asks
// logind there, and gives up without any bus), the extension in the user's
// data folder and its uuid in the enabled list.
bool MutterSession::startShellSetup() {
  if (!capture({"sh", "-c", "command -v gnome-shell"}, {"PATH=/usr/bin:/bin"}, 10s)) {
    whyNot_ = "gnome-shell is not installed";
    return false;
  }
  std::string socketPath = dir_ + "/system-bus";
  std::string config = kBusConfig;
  config.replace(config.find("@SOCKET@"), 8, socketPath);
  config.replace(config.find("<type>session</type>"), 20, "<type>system</type>");
  std::ofstream(dir_ + "/system-bus.conf") << config;
  systemBus_ = spawnHere({"dbus-daemon", "--nofork", "--config-file=" + dir_ + "/system-bus.conf"},
                         "system-bus.log");
  std::error_code error;
  std::string target = dir_ + "/home/.local/share/gnome-shell/extensions/" + uuid_;
  std::filesystem::create_directories(target, error);
  std::filesystem::copy(extension_, target, std::filesystem::copy_options::recursive, error);
  if (error) {
    whyNot_ = "the extension cannot be copied from " + extension_ + ": " + error.message();
    return false;
  }
  std::filesystem::create_directories(dir_ + "/home/.config/glib-2.0/settings");
  std::ofstream(dir_ + "/home/.config/glib-2.0/settings/keyfile")
      << "[org/gnome/shell]\nenabled-extensions=['" << uuid_
      << "']\ndisable-user-extensions=false\n";
  // Left by a shell that crashed, the file keeps every extension off.
  std::filesystem::remove(runtimeDir_ + "/gnome-shell-disable-extensions", error);
  for (double deadline = monotonicNow() + 10; access(socketPath.c_str(), F_OK) != 0;) {
    if (monotonicNow() > deadline) {
      whyNot_ = "the private system bus did not start";
      return false;
    }
    std::this_thread::sleep_for(5ms);  // waiting for another process's socket
  }
  return true;
}

bool MutterSession::startInput() {
  sd_bus_message* request = nullptr;
  sd_bus_message_new_method_call(connection_, &request, kRemoteDesktop,
                                 "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                 "CreateSession");
  remoteDesktop_ = callForPath(connection_, request);
  sd_bus_message_unref(request);
  if (remoteDesktop_.empty()) {
    whyNot_ = "RemoteDesktop.CreateSession failed";
    return false;
  }
  char* id = nullptr;
  sd_bus_get_property_string(connection_, kRemoteDesktop, remoteDesktop_.c_str(),
                             "org.gnome.Mutter.RemoteDesktop.Session", "SessionId", nullptr, &id);
  std::string sessionId = id ? id : "";
  std::free(id);

  request = nullptr;
  sd_bus_message_new_method_call(connection_, &request, kScreenCast, "/org/gnome/Mutter/ScreenCast",
                                 kScreenCast, "CreateSession");
  sd_bus_message_append(request, "a{sv}", 1, "remote-desktop-session-id", "s", sessionId.c_str());
  std::string screenCast = callForPath(connection_, request);
  sd_bus_message_unref(request);
  if (screenCast.empty()) {
    whyNot_ = "ScreenCast.CreateSession for the input session failed";
    return false;
  }
  // One stream per monitor: absolute motion is given in a stream's own
  // coordinates.
  for (int i = 0;; ++i) {
    request = nullptr;
    sd_bus_message_new_method_call(connection_, &request, kScreenCast, screenCast.c_str(),
                                   "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor");
    std::string connector = "Meta-" + std::to_string(i);
    sd_bus_message_append(request, "sa{sv}", connector.c_str(), 0);
    std::string stream = callForPath(connection_, request);
    sd_bus_message_unref(request);
    if (stream.empty()) break;
    streams_.push_back(stream);
    monitors_.push_back({connector});
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r =
      sd_bus_call_method(connection_, kRemoteDesktop, remoteDesktop_.c_str(),
                         "org.gnome.Mutter.RemoteDesktop.Session", "Start", &error, nullptr, "");
  if (r < 0 || streams_.empty()) {
    whyNot_ = std::string("RemoteDesktop session did not start: ") +
              (error.message ? error.message : "no stream");
    sd_bus_error_free(&error);
    return false;
  }
  return true;
}

bool MutterSession::readMonitors() {
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(connection_, kScreenCast, streams_[i].c_str(),
                            "org.gnome.Mutter.ScreenCast.Stream", "Parameters", nullptr, &reply,
                            "a{sv}") < 0) {
      whyNot_ = "a stream's Parameters cannot be read";
      return false;
    }
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(reply, "s", &key);
      std::string k = key ? key : "";
      int a = 0, b = 0;
      if ((k == "position" || k == "size") &&
          sd_bus_message_read(reply, "v", "(ii)", &a, &b) >= 0) {
        if (k == "position") {
          monitors_[i].x = a, monitors_[i].y = b;
        } else {
          monitors_[i].width = a, monitors_[i].height = b;
        }
      } else {
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
  }
  return true;
}

// mutter picks Xwayland's displays itself, the first free ones: the public
// one for clients, then a private one for the shell's own connection, and
// writes its own pid into their lock files. Xwayland's authority file is in
// the runtime folder. The display answers once Xwayland runs, which mutter
// starts at once or on a client's first call, by its version and unit.
bool MutterSession::findXwayland() {
  for (double deadline = monotonicNow() + 20; xDisplay_.empty() || xAuthority_.empty();) {
    std::vector<int> displays = displaysOf(mutter_);
    if (!displays.empty()) xDisplay_ = ":" + std::to_string(displays.front());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_, error)) {
      if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
        xAuthority_ = entry.path();
      }
    }
    if (monotonicNow() > deadline) {
      whyNot_ = "the shell offered no X display within 20 s";
      return false;
    }
    if (xDisplay_.empty() || xAuthority_.empty()) {
      std::this_thread::sleep_for(5ms);  // waiting for the shell's start-up
    }
  }
  if (!capture({"xdpyinfo"}, clientEntries(), 20s)) {
    whyNot_ = "Xwayland on " + xDisplay_ + " did not answer";
    return false;
  }
  return true;
}

bool MutterSession::streamAt(double& x, double& y, std::string& stream) const {
  std::size_t on = 0;
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    const Monitor& m = monitors_[i];
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) on = i;
  }
  if (on >= streams_.size()) return false;
  x -= monitors_[on].x;
  y -= monitors_[on].y;
  stream = streams_[on];
  return true;
}

bool MutterSession::moveTo(double x, double y) {
  std::string stream;
  if (!streamAt(x, y, stream)) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(
      connection_, kRemoteDesktop, remoteDesktop_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
      "NotifyPointerMotionAbsolute", &error, nullptr, "sdd", stream.c_str(), x, y);
  sd_bus_error_free(&error);
  return r >= 0;
}

bool MutterSession::sendMoveTo(double x, double y) {
  std::string stream;
  sd_bus_message* request = nullptr;
  if (!streamAt(x, y, stream) ||
      sd_bus_message_new_method_call(connection_, &request, kRemoteDesktop, remoteDesktop_.c_str(),
                                     "org.gnome.Mutter.RemoteDesktop.Session",
                                     "NotifyPointerMotionAbsolute") < 0) {
    return false;
  }
  bool sent = sd_bus_message_append(request, "sdd", stream.c_str(), x, y) >= 0 &&
              sd_bus_message_set_expect_reply(request, 0) >= 0 &&
              sd_bus_send(connection_, request, nullptr) >= 0 && sd_bus_flush(connection_) >= 0;
  sd_bus_message_unref(request);
  return sent;
}

bool MutterSession::button(int evdevCode, bool down) {
  int r = sd_bus_call_method(connection_, kRemoteDesktop, remoteDesktop_.c_str(),
                             "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton",
                             nullptr, nullptr, "ib", evdevCode, down ? 1 : 0);
  return r >= 0;
}

bool MutterSession::showOverview(bool shown) {
  for (double deadline = monotonicNow() + 10; monotonicNow() < deadline;) {
    int open = 0;
    if (sd_bus_get_property_trivial(connection_, "org.gnome.Shell", "/org/gnome/Shell",
                                    "org.gnome.Shell", "OverviewActive", nullptr, 'b',
                                    &open) >= 0) {
      overviewSeen_ = overviewSeen_ || open;
      if (overviewSeen_ && (open != 0) == shown) return true;
      if (overviewSeen_) {
        sd_bus_set_property(connection_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                            "OverviewActive", nullptr, "b", shown ? 1 : 0);
      }
    }
    std::this_thread::sleep_for(20ms);  // waiting for the shell's start-up and animation
  }
  return false;
}

std::optional<int> MutterSession::screenCastSessions() {
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(connection_, kScreenCast, "/org/gnome/Mutter/ScreenCast/Session",
                         "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, &reply,
                         "") < 0) {
    sd_bus_message_unref(reply);
    // No session object at all: mutter has none to list.
    return hasOwner(connection_, kScreenCast) ? std::optional<int>(0) : std::nullopt;
  }
  const char* xml = nullptr;
  sd_bus_message_read(reply, "s", &xml);
  std::string text = xml ? xml : "";
  sd_bus_message_unref(reply);
  int count = 0;
  for (std::size_t at = 0; (at = text.find("<node name=", at)) != std::string::npos; ++at) ++count;
  return count;
}

std::optional<int> MutterSession::screenCastNodes() {
  std::optional<std::string> dump = capture({"pw-dump"}, environmentEntries(), 10s);
  if (!dump) return std::nullopt;
  nlohmann::json objects = nlohmann::json::parse(*dump, nullptr, false);
  if (!objects.is_array()) return std::nullopt;
  int count = 0;
  for (const auto& o : objects) {
    if (o.value("type", "") != "PipeWire:Interface:Node") continue;
    const auto& props = o["info"]["props"];
    if (props.is_object() && props.value("media.name", "") == "meta-screen-cast-src") ++count;
  }
  return count;
}

}  // namespace e2e
