// The KWin listing: the tool's script sends KWin's window list once, and
// the tool unloads it at once. Bounded in time: a KWin that does not answer
// gives no list.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <map>
#include <string>

#include "platform/desktop.h"
#include "platform/kwin/operations.h"
#include "platform/kwin/script.h"
#include "platform/kwin/script_files.h"
#include "platform/kwin/session_bus.h"
#include "platform/kwin/window_decode.h"

namespace platform::kwin {

namespace {

// How long the listing waits for the script's answer.
constexpr double kAnswerSeconds = 2.0;

std::optional<std::string> answer;
std::map<pid_t, ::kwin::AppNames> apps;

void windowsCame(const std::string& json) { answer = json; }

}  // namespace

std::optional<std::vector<Value>> CGWindowListCopyWindowInfo(std::uint32_t, std::uint32_t) {
  if (!connectToKWin()) return std::nullopt;
  ::kwin::setWindowsCall(windowsCame);
  std::string plugin = ::kwin::pluginName(getpid());
  std::optional<std::string> path =
      ::kwin::writeScript("windows.js", ::kwin::windowsScript(::kwin::serviceName(getpid())));
  if (!path) return std::nullopt;
  if (::kwin::loadScript(*path, plugin) && ::kwin::startScripts()) {
    for (double deadline = systemUptime() + kAnswerSeconds; !answer && systemUptime() < deadline;) {
      if (!::kwin::waitOnBus(deadline - systemUptime())) break;
    }
  }
  ::kwin::unloadScript(plugin);
  ::kwin::removeScriptDirectory(::kwin::scriptDirectory());
  if (!answer) return std::nullopt;
  std::optional<::kwin::WindowList> list = ::kwin::decodeWindowList(*answer);
  if (!list) return std::nullopt;
  apps = std::move(list->apps);
  return std::move(list->entries);
}

std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid) {
  auto it = apps.find(pid);
  if (it == apps.end() || (kill(pid, 0) != 0 && errno == ESRCH)) return std::nullopt;
  RunningApplication app;
  const ::kwin::AppNames& names = it->second;
  std::string id = names.desktopFileName;
  // A path names the desktop file; its id is the file name without ".desktop".
  if (std::size_t slash = id.rfind('/'); slash != std::string::npos) id = id.substr(slash + 1);
  if (id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0) id.resize(id.size() - 8);
  if (!id.empty()) app.bundleIdentifier = id;
  else if (!names.resourceClass.empty()) app.bundleIdentifier = names.resourceClass;
  if (!names.resourceClass.empty()) app.localizedName = names.resourceClass;
  return app;
}

}  // namespace platform::kwin
