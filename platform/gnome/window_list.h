// The window list on GNOME: the JSON text of the Shell extension that the
// project ships (extension/), made into the listing's window entries, and
// the application hints each entry carries. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/freedesktop/applications.h"

namespace gnome {

// The entries of the windows the extension gave, front to back, or nothing
// when the text is no JSON array. Ordinary windows (mutter's normal,
// dialog, modal dialog and utility windows) get layer 0, docks, menus and
// the like a layer above; the desktop's own window is left out when
// `options` asks (kCGWindowListExcludeDesktopElements). An element that is
// no object, or lacks an id, is skipped; any other missing field leaves its
// key out.
std::optional<std::vector<platform::Value>> windowEntries(std::string_view json,
                                                          std::uint32_t options);

// What an entry says of its process's application: the GApplication id,
// the desktop file GNOME matched, the window class.
platform::freedesktop::ProcessHints hintsOf(const platform::Dictionary& entry);

}  // namespace gnome
