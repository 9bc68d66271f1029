// What a running process says of itself (/proc/PID/environ and cmdline
// texts), and whether the machine a window names is this one. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::freedesktop {

// The value of one variable in /proc/PID/environ text (NUL-separated).
std::optional<std::string> environValue(std::string_view environ, std::string_view key);

// The last path element of argv[0] in /proc/PID/cmdline text.
std::optional<std::string> commandName(std::string_view cmdline);

// Whether a machine name (X11's WM_CLIENT_MACHINE) names this host: absent
// or empty, equal to the host name, "localhost", or, when only one of the
// two is fully qualified, equal to the other's first label. Two qualified
// names must be the same whole name. Case does not matter.
bool isThisMachine(const std::optional<std::string>& machine, std::string_view hostName);

}  // namespace platform::freedesktop
