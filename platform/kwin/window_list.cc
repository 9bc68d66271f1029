// The KWin listing: the tool's script sends KWin's window list once, and
// the tool unloads it at once. Bounded in time: a KWin that does not answer
// gives no list.
#include <unistd.h>

#include <string>

#include "platform/desktop.h"
#include "platform/freedesktop/applications.h"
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
  return ::kwin::decodeWindowList(*answer);
}

std::optional<RunningApplication> runningApplicationWithProcessIdentifier(
    pid_t pid, const Dictionary& window) {
  // What KWin said of the process's first window: the desktop file it names
  // and its class.
  freedesktop::ProcessHints hints;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto it = window.find(key);
    const std::string* s = it == window.end() ? nullptr : std::get_if<std::string>(&it->second.v);
    return s && !s->empty() ? std::optional<std::string>(*s) : std::nullopt;
  };
  hints.desktopFile = text(::kwin::kDesktopFileName);
  hints.className = text(kCGWindowOwnerName);
  return freedesktop::runningApplication(pid, hints);
}

}  // namespace platform::kwin
