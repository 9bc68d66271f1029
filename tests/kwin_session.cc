// The headless KWin session: its bus, its compositor, fake input and scripts.
#include "tests/kwin_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fake-input-client-protocol.h"
#include "tests/input_testbed.h"
#include "tests/xserver.h"

namespace e2e {

namespace {

constexpr const char* kKWin = "/usr/bin/kwin_wayland";
constexpr std::chrono::milliseconds kStartTimeout = 30s;

std::string missingPieces() {
  if (access(kKWin, X_OK) != 0) return std::string(kKWin) + " is missing (package kwin-wayland)";
  for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send"}) {
    if (access(tool, X_OK) != 0) return std::string(tool) + " is missing (package dbus)";
  }
  return "";
}

}  // namespace

// The fake-input connection: a Wayland client of KWin's that may inject.
struct FakeInput {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  org_kde_kwin_fake_input* input = nullptr;

  ~FakeInput() {
    if (input) org_kde_kwin_fake_input_destroy(input);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

namespace {

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto* fake = static_cast<FakeInput*>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || version < 3) return;
  fake->input = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry = {global, globalRemove};

}  // namespace

KWinSession::KWinSession(std::vector<std::string> extraEnv) {
  double begin = monotonicNow();
  whyNot_ = missingPieces();
  if (!whyNot_.empty()) return;
  if (!start(extraEnv)) {
    fakeInput_.reset();
    return;
  }
  startSeconds_ = monotonicNow() - begin;
}

KWinSession::~KWinSession() {
  fakeInput_.reset();
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) stopProcess(*it);
  stopProcess(kwin_);
  stopProcess(bus_);
  // A service the bus activated outlives it.
  if (!busAddress_.empty())
    endProcessesWithEnvironmentEntry("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  if (!dir_.empty() && !std::getenv("TRELK_RIG_KEEP")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool KWinSession::start(const std::vector<std::string>& extraEnv) {
  char dirTemplate[] = "/tmp/trelk-kwin.XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    whyNot_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  dir_ = dirTemplate;
  runtimeDir_ = dir_ + "/runtime";
  std::error_code error;
  std::filesystem::create_directories(dir_ + "/bin", error);
  std::filesystem::create_directories(dir_ + "/home", error);
  mkdir(runtimeDir_.c_str(), 0700);
  // A plain copy, without the file capability, under the name KWin needs.
  std::filesystem::copy_file(kKWin, dir_ + "/bin/kwin_wayland", error);
  if (error) {
    whyNot_ = "cannot copy " + std::string(kKWin) + ": " + error.message();
    return false;
  }
  chmod((dir_ + "/bin/kwin_wayland").c_str(), 0755);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    whyNot_ = "pipe failed";
    return false;
  }
  bus_ = spawnWith({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=3",
                    "--address=unix:path=" + dir_ + "/bus"},
                   plainEnvironment({}), dir_ + "/bus.stderr", fds[1]);
  close(fds[1]);
  double deadline = deadlineIn(kStartTimeout);
  busAddress_ = LineReader(fds[0]).readLine(kStartTimeout).value_or("");
  if (busAddress_.empty()) {
    whyNot_ = "dbus-daemon did not start: " + readTextFile(dir_ + "/bus.stderr");
    return false;
  }

  socket_ = "trelk-kwin-" + std::to_string(getpid());
  std::vector<std::string> env = {
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "XDG_RUNTIME_DIR=" + runtimeDir_,
      "HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
      "XDG_DATA_HOME=" + dir_ + "/home/.local/share", "XDG_CACHE_HOME=" + dir_ + "/home/.cache",
      // Test input from any client: fake input is refused otherwise.
      "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", "WAYLAND_DISPLAY=", "DISPLAY=", "QT_QPA_PLATFORM=",
      // Drawn with QPainter: llvmpipe's OpenGL keeps KWin busy for 20 to 50 ms
      // after a move, and fake input waits behind it, where a real desktop's
      // GPU takes a fraction of a millisecond.
      "KWIN_COMPOSE=Q"};
  for (const std::string& e : extraEnv) env.push_back(e);
  kwin_ = spawnWith(
      {dir_ + "/bin/kwin_wayland", "--virtual", "--width", "1280", "--height", "720", "--socket",
       socket_, "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"},
      plainEnvironment(env), dir_ + "/kwin.log");

  // Ready once the socket is there and KWin answers on the bus.
  std::string socketPath = runtimeDir_ + "/" + socket_;
  for (;;) {
    if (waitpid(kwin_, nullptr, WNOHANG) == kwin_) {
      kwin_ = -1;
      whyNot_ = "kwin_wayland ended at start-up; the end of its log:" + lastLines(log(), 20);
      return false;
    }
    if (access(socketPath.c_str(), F_OK) == 0 &&
        call({"--dest=org.kde.KWin", "/Scripting", "org.freedesktop.DBus.Peer.Ping"})) {
      break;
    }
    if (monotonicNow() > deadline) {
      whyNot_ = "kwin_wayland was not ready in time; the end of its log:" + lastLines(log(), 20);
      return false;
    }
    std::this_thread::sleep_for(10ms);  // waiting for another process to start
  }

  auto fake = std::make_unique<FakeInput>();
  fake->display = wl_display_connect(socketPath.c_str());
  if (!fake->display) {
    whyNot_ = "cannot connect to KWin's Wayland socket " + socketPath;
    return false;
  }
  fake->registry = wl_display_get_registry(fake->display);
  wl_registry_add_listener(fake->registry, &kRegistry, fake.get());
  wl_display_roundtrip(fake->display);
  if (!fake->input) {
    whyNot_ = "KWin offers no org_kde_kwin_fake_input of version 3 or later";
    return false;
  }
  org_kde_kwin_fake_input_authenticate(fake->input, "trelk-mouse tests", "test input");
  wl_display_roundtrip(fake->display);
  fakeInput_ = std::move(fake);

  // KWin owns its bus name before its workspace is up, and a script loaded
  // then never runs: ready once a script has run.
  for (int round = 1;; ++round) {
    std::string name = "trelk-tests-ready-" + std::to_string(round);
    std::string marker = "trelk ready " + std::to_string(round);
    bool ran = runScript(name, "print('" + marker + "');\n", marker, 0.5).has_value();
    unloadScript(name);
    if (ran) return true;
    if (monotonicNow() > deadline) {
      whyNot_ = "kwin_wayland ran no script in time; the end of its log:" + lastLines(log(), 20);
      return false;
    }
  }
}

std::string KWinSession::log() const {
  return dir_.empty() ? "" : readTextFile(dir_ + "/kwin.log");
}

std::map<std::string, std::string> KWinSession::toolEnvironment() const {
  return {{"WAYLAND_DISPLAY", socket_},
          {"XDG_RUNTIME_DIR", runtimeDir_},
          {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
          {"DISPLAY", ""}};
}

std::vector<std::string> KWinSession::environmentEntries() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtimeDir_,
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
}

void KWinSession::moveToNoSync(double x, double y) {
  if (!fakeInput_) return;
  org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput_->input, wl_fixed_from_double(x),
                                                  wl_fixed_from_double(y));
  wl_display_flush(fakeInput_->display);
}

void KWinSession::moveTo(double x, double y) {
  moveToNoSync(x, y);
  sync();
}

void KWinSession::button(int evdevCode, bool down) {
  if (!fakeInput_) return;
  org_kde_kwin_fake_input_button(fakeInput_->input, static_cast<uint32_t>(evdevCode), down ? 1 : 0);
  sync();
}

void KWinSession::sync() {
  if (fakeInput_) wl_display_roundtrip(fakeInput_->display);
}

std::optional<std::string> KWinSession::call(const std::vector<std::string>& dbusSendArgs) {
  std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply",
                                   "--reply-timeout=3000"};
  argv.insert(argv.end(), dbusSendArgs.begin(), dbusSendArgs.end());
  return capture(argv, plainEnvironment({"DBUS_SESSION_BUS_ADDRESS=" + busAddress_}));
}

std::optional<std::string> KWinSession::runScript(const std::string& name, const std::string& text,
                                                  const std::string& marker, double seconds) {
  std::string path = dir_ + "/script" + std::to_string(++scripts_) + ".js";
  std::size_t logged = log().size();
  if (!writeTextFile(path, text)) return std::nullopt;
  std::optional<std::string> loaded =
      call({"--dest=org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.loadScript",
            "string:" + path, "string:" + name});
  if (!loaded || loaded->find("int32 -1") != std::string::npos) return std::nullopt;
  // Scripting.start runs every script loaded and not yet running. The path
  // of the script's own object, /<id>, does not do: ids are used again, and
  // a script unloaded just before keeps its path for a moment.
  if (!call({"--dest=org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.start"})) {
    return std::nullopt;
  }
  for (double deadline = monotonicNow() + seconds; monotonicNow() < deadline;) {
    std::string now = log();
    std::size_t found = now.size() > logged ? now.find(marker, logged) : std::string::npos;
    if (found != std::string::npos) {
      std::size_t begin = now.rfind('\n', found);
      std::size_t end = now.find('\n', found);
      begin = begin == std::string::npos ? 0 : begin + 1;
      return now.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    std::this_thread::sleep_for(5ms);  // waiting for the script to print
  }
  return std::nullopt;
}

bool KWinSession::unloadScript(const std::string& name) {
  return call({"--dest=org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.unloadScript",
               "string:" + name})
      .has_value();
}

std::optional<bool> KWinSession::isScriptLoaded(const std::string& name) {
  std::optional<std::string> r = call({"--dest=org.kde.KWin", "/Scripting",
                                       "org.kde.kwin.Scripting.isScriptLoaded", "string:" + name});
  if (!r) return std::nullopt;
  if (r->find("boolean true") != std::string::npos) return true;
  if (r->find("boolean false") != std::string::npos) return false;
  return std::nullopt;
}

std::optional<std::pair<double, double>> KWinSession::pointer() {
  std::string name = "trelk-tests-pointer-" + std::to_string(++scripts_);
  std::string marker = "trelk pointer " + std::to_string(scripts_) + " at ";
  std::optional<std::string> line = runScript(
      name, "print('" + marker + "' + workspace.cursorPos.x + ',' + workspace.cursorPos.y);\n",
      marker);
  unloadScript(name);
  if (!line) return std::nullopt;
  double x = 0, y = 0;
  std::size_t at = line->find(marker);
  if (std::sscanf(line->c_str() + at + marker.size(), "%lf,%lf", &x, &y) != 2) return std::nullopt;
  return std::make_pair(x, y);
}

pid_t KWinSession::startClient(const std::vector<std::string>& argv) {
  std::vector<std::string> env = environmentEntries();
  env.push_back("DISPLAY=");
  pid_t pid = spawnWith(argv, plainEnvironment(env));
  clients_.push_back(pid);
  return pid;
}

}  // namespace e2e
