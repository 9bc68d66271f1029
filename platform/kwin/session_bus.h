// The tool's connection to the user's session bus, and what it asks of KWin
// there: the scripts (load, start, unload) and the input devices' settings,
// and the calls the tool's script makes back to it. Every call here blocks
// for at most a few hundred milliseconds. Main thread only.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/libinput/pointer_units.h"

namespace kwin {

// What the script sends, as the bus delivers it.
struct Calls {
  void (*position)(double x, double y) = nullptr;
  void (*screens)(const std::string& json) = nullptr;
  void (*windows)(const std::string& json) = nullptr;
  // KWin left the bus (it ended, or crashed).
  void (*kwinGone)() = nullptr;
};

// Opens the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's bus).
// False when there is none.
bool connectSessionBus();

// In a process forked from the tool: drops the connection inherited from
// it, which only the tool may use, so that connectSessionBus() opens one of
// this process's own.
void forgetSessionBus();

// Whether org.kde.KWin has an owner on the bus; the owner's unique name is
// kept, and only calls from it are taken.
bool kwinOnBus();

// Takes `service` as the tool's name and serves the script's calls to it.
// False when the name could not be had.
bool serveCalls(const std::string& service, Calls calls);

// Where the script's window list goes, once served.
void setWindowsCall(void (*windows)(const std::string& json));

// KWin's scripting: loadScript(path, plugin) gives an id, or nothing when
// KWin refuses (a script of that name is loaded already, a file it cannot
// read); startScripts() runs every script loaded and not yet running.
std::optional<int> loadScript(const std::string& path, const std::string& plugin);
bool startScripts();
bool unloadScript(const std::string& plugin);
std::optional<bool> isScriptLoaded(const std::string& plugin);

// KWin's settings of the input device with that node name ("event5"), from
// /org/kde/KWin/InputDevice/<node>; nothing when KWin has no such device.
std::optional<pointers::DeviceSettings> deviceSettings(const std::string& node);

// The descriptor, events and timeout the bus wants to be polled with.
int busFd();
short busEvents();
// Handles what has arrived: the script's calls go to the Calls given. False
// when the connection is broken.
bool processBus();
// Sends what is queued.
void flushBus();

// Waits up to `seconds` for the bus, handling what arrives; false when the
// connection broke.
bool waitOnBus(double seconds);

}  // namespace kwin
