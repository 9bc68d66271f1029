// Desktop entries (the XDG Desktop Entry files of installed applications):
// their ids, and the keys of their [Desktop Entry] group. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::freedesktop {

// A desktop-entry id that is safe to turn into a file name: 1 to 255 of
// A-Z a-z 0-9 . _ -, not starting with "." or "-".
bool isDesktopId(std::string_view id);

// The id of a desktop file named by a path or an id: its last path element
// without ".desktop".
std::string desktopIdOf(std::string_view fileOrId);

// The value of an unlocalised key in a desktop file's [Desktop Entry]
// group, as written (trimmed, escapes undone); nothing when it is absent.
std::optional<std::string> desktopEntryValue(std::string_view file, std::string_view key);

// The Name of a desktop file's [Desktop Entry] group, localised for the
// locale (as LC_MESSAGES gives it, e.g. "de_DE.UTF-8@euro"), escapes
// undone; nothing when there is none.
std::optional<std::string> desktopEntryName(std::string_view file, std::string_view locale);

}  // namespace platform::freedesktop
