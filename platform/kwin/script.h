// The KWin script the tool loads into the compositor: its text and its
// names. KWin runs it; it sends the pointer's position, and on request the
// window list, to the tool's own name on the session bus. Pure functions,
// any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kwin {

// The tool's object and interface on the bus, which the script calls.
inline constexpr std::string_view kObjectPath = "/org/trelk_mouse/Pointer";
inline constexpr std::string_view kInterface = "org.trelk_mouse.Pointer";
// Position(x, y): the pointer moved there (numbers as KWin gives them: 32-bit
// integers in Plasma 5, doubles in Plasma 6).
inline constexpr std::string_view kPositionMethod = "Position";
// Screens(json): the outputs, [{"x":..,"y":..,"w":..,"h":..}, ...], the
// first first.
inline constexpr std::string_view kScreensMethod = "Screens";
// Windows(json): the window list, as JSON text (windowsScript()).
inline constexpr std::string_view kWindowsMethod = "Windows";

// The bus name of the tool with that process id: "org.trelk_mouse.Pointer.p<pid>".
std::string serviceName(pid_t pid);

// The name KWin keeps the script under: "trelk-mouse-<pid>". The pid names
// the tool that loaded it, so that a later tool can tell a leftover.
std::string pluginName(pid_t pid);
// The pid in a plugin name of the tool's, or nothing for another name.
std::optional<pid_t> pluginPid(std::string_view name);

// The recorder's script: sends the outputs and the position once at its
// start and then the position on every change of it, to `service`.
std::string pointerScript(std::string_view service);

// The listing's script: sends the window list once, as JSON text, to
// `service`: an array, frontmost window first, of objects with
//   "caption", "resourceClass", "desktopFileName" (strings), "pid",
//   "x", "y", "w", "h" (the frame, numbers), "normal", "minimized",
//   "onCurrentDesktop", "onOutput" (booleans), "uuid" (KWin's internal id)
// and "z" (0 for the frontmost). Works on Plasma 5 (clientList, desktop
// numbers) and Plasma 6 (windowList, desktop objects).
std::string windowsScript(std::string_view service);

}  // namespace kwin
