// Making sense of the window list the tool's KWin script sends (JSON text,
// see windowsScript()): the window entries of the listing, and what each
// process's windows say of its application. Pure functions, any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace kwin {

// A window's number for the listing, from KWin's id for it (a UUID, which
// names the window for its life): its first 52 bits, a whole number that
// JSON readers hold exactly. Nothing for a text that is no UUID.
std::optional<std::int64_t> windowNumber(std::string_view uuid);

// The key of a window entry under which the listing keeps KWin's
// desktopFileName (the desktop file the window names, by path or id), for
// the running-application lookup; the class is kCGWindowOwnerName.
inline constexpr std::string_view kDesktopFileName = "KWinDesktopFileName";

// The window entries of the script's list, front to back: a normal window
// at layer 0 (anything else at layer 1), its bounds from KWin's frame, its
// class as the owner's name, its desktop file under kDesktopFileName, and on
// screen when it is not minimised, is on the current desktop and overlaps
// an output. Entries that are not objects, or lack a valid id, a pid or a
// finite frame, are skipped. Nothing when the text is not a JSON array.
std::optional<std::vector<platform::Value>> decodeWindowList(std::string_view json);

}  // namespace kwin
