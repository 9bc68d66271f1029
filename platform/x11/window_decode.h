// Making sense of the X server's answers for the window list: property
// replies, window types and layers, frames, the on-screen test and the
// window entry handed to the listing. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace platform::x11 {

// Atoms the core protocol predefines.
inline constexpr std::uint32_t kAtomAtom = 4;
inline constexpr std::uint32_t kAtomCardinal = 6;
inline constexpr std::uint32_t kAtomString = 31;
inline constexpr std::uint32_t kAtomWindow = 33;
inline constexpr std::uint32_t kAtomWmClientMachine = 36;
inline constexpr std::uint32_t kAtomWmClass = 67;
inline constexpr std::uint32_t kAtomWmTransientFor = 68;

// _NET_WM_WINDOW_TYPE values, in the order of Atoms::windowTypes.
enum class WindowType : std::uint8_t {
  kNormal,
  kDialog,
  kDesktop,
  kDock,
  kToolbar,
  kMenu,
  kUtility,
  kSplash,
  kDropdownMenu,
  kPopupMenu,
  kTooltip,
  kNotification,
  kCombo,
  kDnd,
  kCount
};

// The atoms the window list needs beyond the predefined ones; 0 for a name
// the server has never heard of (then no window can carry it).
struct Atoms {
  std::uint32_t utf8String = 0;
  std::uint32_t compoundText = 0;
  std::uint32_t netSupportingWmCheck = 0;
  std::uint32_t netClientListStacking = 0;
  std::uint32_t netClientList = 0;
  std::uint32_t wmState = 0;
  std::uint32_t netCurrentDesktop = 0;
  std::uint32_t netWmPid = 0;
  std::uint32_t netWmWindowType = 0;
  std::uint32_t netWmState = 0;
  std::uint32_t netWmStateHidden = 0;
  std::uint32_t netWmStateShaded = 0;
  std::uint32_t netWmDesktop = 0;
  std::uint32_t netFrameExtents = 0;
  std::uint32_t gtkFrameExtents = 0;
  std::uint32_t gtkApplicationId = 0;
  std::uint32_t kdeNetWmDesktopFile = 0;
  std::array<std::uint32_t, static_cast<std::size_t>(WindowType::kCount)> windowTypes{};
};

// Every atom name with the field its value goes to.
std::vector<std::pair<std::string_view, std::uint32_t*>> atomSlots(Atoms& atoms);

// ---- Property replies ----------------------------------------------------

// A GetProperty reply's type, format and value.
struct Property {
  std::uint32_t type = 0;
  std::uint8_t format = 0;              // 8, 16 or 32
  std::uint32_t items = 0;              // of `format` bits each
  std::span<const std::uint8_t> value;  // items * format / 8 bytes
};

// Reads a GetProperty reply as the server sent it: the 32-byte header, then
// 4 * length bytes of value. Nothing for a missing property (type None), an
// unknown format, or a value longer than the bytes that came.
std::optional<Property> readProperty(std::span<const std::uint8_t> reply);

// The 32-bit items of a format-32 property of that type; nothing otherwise.
std::optional<std::vector<std::uint32_t>> readCardinals(const std::optional<Property>& p,
                                                        std::uint32_t type);

// The first 32-bit item of a format-32 property of that type.
std::optional<std::uint32_t> readCardinal(const std::optional<Property>& p, std::uint32_t type);

// The text of a format-8 STRING, COMPOUND_TEXT or UTF8_STRING property.
// STRING is Latin-1 by the protocol, but many clients store UTF-8 there: a
// STRING (or COMPOUND_TEXT) value that is valid UTF-8 is kept as it is, any
// other is read as Latin-1. UTF8_STRING bytes are kept as they are, valid or
// not (the JSON writer mends bad bytes). Nothing for other types or formats.
std::optional<std::string> readText(const std::optional<Property>& p, const Atoms& atoms);

// The class part of WM_CLASS (instance NUL class NUL), read as readText
// does; the instance part when the class is missing or empty.
std::optional<std::string> readClassName(const std::optional<Property>& p, const Atoms& atoms);

// The instance part of WM_CLASS, read as readText does; nothing when it is
// empty.
std::optional<std::string> readInstanceName(const std::optional<Property>& p, const Atoms& atoms);

// A process id from _NET_WM_PID: a CARDINAL from 1 to 2^31 - 1.
std::optional<std::int64_t> readPid(const std::optional<Property>& p);

// Left, right, top, bottom, as _NET_FRAME_EXTENTS and _GTK_FRAME_EXTENTS
// give them (four CARDINALs).
struct Extents {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
};
std::optional<Extents> readExtents(const std::optional<Property>& p);

// Whether a format-32 ATOM list holds the atom.
bool holdsAtom(const std::optional<Property>& p, std::uint32_t atom);

// The first type in _NET_WM_WINDOW_TYPE that the tool knows; without one,
// DIALOG for a transient window and NORMAL otherwise.
WindowType readWindowType(const std::optional<Property>& p, bool transient, const Atoms& atoms);

// ---- Windows -------------------------------------------------------------

// WM_STATE states.
inline constexpr std::uint32_t kWithdrawnState = 0;
inline constexpr std::uint32_t kNormalState = 1;
inline constexpr std::uint32_t kIconicState = 3;

// Layers: 0 is an ordinary application window; the others loosely follow
// the usual stacking bands.
inline constexpr std::int64_t kLayerNormal = 0;
inline constexpr std::int64_t kLayerDesktop = -1;
inline constexpr std::int64_t kLayerFloating = 3;  // toolbar, utility, splash
inline constexpr std::int64_t kLayerDock = 20;
inline constexpr std::int64_t kLayerNotification = 25;
inline constexpr std::int64_t kLayerMenu = 101;     // menus and combo boxes
inline constexpr std::int64_t kLayerTooltip = 102;  // tooltips, drag-and-drop icons
inline constexpr std::int64_t kLayerOther = 1000;   // override-redirect, InputOnly, withdrawn

// The window manager's frame around a client: the top-level window that
// holds it, its outer corner in root coordinates (GetGeometry of a child of
// the root), its inside size and border.
struct FrameWindow {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t border = 0;
  bool viewable = false;
};

// What the server said about one window of the list: a client window, or a
// top-level window that holds none.
struct WindowFacts {
  std::uint32_t id = 0;
  bool inputOnly = false;
  bool overrideRedirect = false;
  bool viewable = false;                  // map state Viewable
  std::int32_t originX = 0, originY = 0;  // the inside top-left corner, in root coordinates
  std::uint32_t width = 0, height = 0;    // inside size
  std::uint32_t border = 0;
  std::optional<Extents> frameExtents;  // _NET_FRAME_EXTENTS
  std::optional<Extents> gtkExtents;    // _GTK_FRAME_EXTENTS: shadow drawn by the client
  WindowType type = WindowType::kNormal;
  bool hidden = false;                   // _NET_WM_STATE_HIDDEN
  bool shaded = false;                   // _NET_WM_STATE_SHADED
  std::optional<std::uint32_t> desktop;  // _NET_WM_DESKTOP
  std::optional<std::int64_t> pid;
  std::optional<std::string> className;
  std::optional<std::string> instanceName;
  std::optional<FrameWindow> frame;      // when a manager has reparented the client
  std::optional<std::uint32_t> wmState;  // WM_STATE's state: a manager has taken the client
  bool clientless = false;               // a manager's own top-level window, holding no client
};

// What holds for every window of one list.
struct DesktopFacts {
  bool managed = false;  // a window manager keeps the list (frames, states, desktops)
  std::uint32_t rootWidth = 0, rootHeight = 0;
  std::optional<std::uint32_t> currentDesktop;
};

std::int64_t layerOf(const WindowFacts& w, const DesktopFacts& d);

// The window as the user sees it, in root coordinates. Under a window
// manager that publishes _NET_FRAME_EXTENTS, the client with its border
// widened by them (a shaded window down to the bottom of its shrunken
// frame); under another reparenting manager, the frame window with its
// border; otherwise the client with its border. A shadow the client draws
// itself (_GTK_FRAME_EXTENTS) is left out of the client's part. Nothing of
// it reaches past the frame window: X shows no child outside its parent.
CGRect frameOf(const WindowFacts& w, const DesktopFacts& d);

// Viewable, at least partly inside the root window and, under a window
// manager, not hidden (minimised) and on the current desktop (or on all of
// them). A shaded client counts as viewable and not hidden while its frame
// is viewable.
bool onScreen(const WindowFacts& w, const DesktopFacts& d);

// The window entry the listing reads: number, owner pid (when known), layer,
// bounds, owner name (when known) and the on-screen flag.
Dictionary windowEntry(const WindowFacts& w, const DesktopFacts& d);

}  // namespace platform::x11
