// The running application behind a process id on a freedesktop desktop:
// its name and id from the desktop files of the XDG data directories
// (localised), what its windows say of it, and /proc. For any provider that
// learns a window's process and some names of its application. Main thread
// only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/desktop.h"

namespace platform::freedesktop {

// What a process's windows say of its application; any of it may be
// missing.
struct ProcessHints {
  std::optional<std::string> machine;        // the host it runs on (X11's WM_CLIENT_MACHINE)
  std::optional<std::string> applicationId;  // a desktop id it gives itself (a GApplication id)
  std::optional<std::string> desktopFile;    // a desktop file it names, by path or id (KDE's)
  std::optional<std::string> className;      // its window class
  std::optional<std::string> instanceName;   // and instance name
};

// The application of a process on this machine that still runs, or nothing.
// Its bundle-like identifier: the application id, else the desktop file,
// else the desktop file it was launched from; without any of those, the
// desktop file its window class names (by StartupWMClass, else by file
// name), else its window class. Its name: the Name of the first of those
// desktop files found in the XDG data directories (localised), else its
// window class, else its command name, else argv[0]. The desktop files are
// read once, the first time a class is matched, and again only when the
// data directories change.
std::optional<RunningApplication> runningApplication(pid_t pid, const ProcessHints& hints);

}  // namespace platform::freedesktop
