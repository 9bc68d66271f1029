// What the windows of one process say of its application (WM_CLIENT_MACHINE,
// _GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE, WM_CLASS), gathered per
// process by the listing, and the application looked up from it, carried in
// each of the process's window entries, where
// runningApplicationWithProcessIdentifier finds it again. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/freedesktop/applications.h"
#include "platform/x11/client_windows.h"
#include "platform/x11/window_decode.h"

namespace platform::x11 {

// The key of a window entry that holds its process's application.
inline constexpr std::string_view kOwnerApplication = "ownerApplication";

// Each process's hints, from its ordinary windows first (front to back),
// then from the others, a field at a time; the machine is the first
// window's word, also when it says none.
std::map<std::int64_t, freedesktop::ProcessHints> gatherOwnerHints(
    const std::vector<ClientWindow>& windows, const DesktopFacts& desk);

// The application as a window entry holds it under kOwnerApplication, and
// back: an entry without it (or with another kind of value there) holds no
// application.
Value ownerApplicationValue(const RunningApplication& app);
std::optional<RunningApplication> ownerApplicationOf(const Dictionary& window);

}  // namespace platform::x11
