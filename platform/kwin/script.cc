// The KWin scripts' text. Written for the JavaScript of both Plasma 5 and
// Plasma 6: no names that only one of them has without a fallback.
#include "platform/kwin/script.h"

#include <charconv>

namespace kwin {

namespace {

constexpr std::string_view kPluginPrefix = "trelk-mouse-";

// The call that hands a value to the tool, as script text.
std::string callPrefix(std::string_view service, std::string_view method) {
  std::string s = "callDBus(\"";
  s += service;
  s += "\", \"";
  s += kObjectPath;
  s += "\", \"";
  s += kInterface;
  s += "\", \"";
  s += method;
  s += "\"";
  return s;
}

// Script text: the outputs' geometries, as a list of rectangles `screens`.
constexpr std::string_view kScreensList =
    "  var screens = [];\n"
    "  if (workspace.screens !== undefined && workspace.screens.length !== undefined) {\n"
    "    for (var i = 0; i < workspace.screens.length; ++i) {\n"  // Plasma 6: outputs
    "      screens.push(workspace.screens[i].geometry);\n"
    "    }\n"
    "  } else {\n"
    "    var area = typeof KWin !== 'undefined' && KWin.ScreenArea !== undefined ?\n"
    "        KWin.ScreenArea : 7;\n"
    "    for (var n = 0; n < (workspace.numScreens || 0); ++n) {\n"  // Plasma 5: numbers
    "      screens.push(workspace.clientArea(area, n, workspace.currentDesktop));\n"
    "    }\n"
    "  }\n";

}  // namespace

std::string serviceName(pid_t pid) { return std::string(kInterface) + ".p" + std::to_string(pid); }

std::string pluginName(pid_t pid) { return std::string(kPluginPrefix) + std::to_string(pid); }

std::optional<pid_t> pluginPid(std::string_view name) {
  if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
  std::string_view digits = name.substr(kPluginPrefix.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::string pointerScript(std::string_view service) {
  return "// trelk-mouse: the pointer's position, sent to the recorder that loaded this.\n"
         "(function () {\n" +
         std::string(kScreensList) +
         "  var rects = [];\n"
         "  for (var s = 0; s < screens.length; ++s) {\n"
         "    var g = screens[s];\n"
         "    rects.push({x: g.x, y: g.y, w: g.width, h: g.height});\n"
         "  }\n"
         "  " +
         callPrefix(service, kScreensMethod) +
         ", JSON.stringify(rects));\n"
         "  function send() {\n"
         "    var p = workspace.cursorPos;\n"
         "    " +
         callPrefix(service, kPositionMethod) +
         ", p.x, p.y);\n"
         "  }\n"
         "  workspace.cursorPosChanged.connect(send);\n"
         "  send();\n"
         "})();\n";
}

std::string windowsScript(std::string_view service) {
  return "// trelk-mouse: the window list, sent once to the tool that loaded this.\n"
         "(function () {\n" +
         std::string(kScreensList) +
         "  var all = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
         "  var order = [];\n"
         "  for (var a = 0; a < all.length; ++a) order.push(all[a]);\n"
         // A window's place in the stacking order: its own stackingOrder
         // (Plasma 5 and 6), else its index in workspace.stackingOrder.
         "  function rank(w) {\n"
         "    if (w.stackingOrder !== undefined) return w.stackingOrder;\n"
         "    return workspace.stackingOrder ? workspace.stackingOrder.indexOf(w) : 0;\n"
         "  }\n"
         "  order.sort(function (a, b) { return rank(b) - rank(a); });\n"
         "  var current = workspace.currentDesktop;\n"
         "  function onDesktop(w) {\n"
         "    if (w.onAllDesktops) return true;\n"
         "    if (w.desktops !== undefined) {\n"  // Plasma 6: desktop objects
         "      for (var i = 0; i < w.desktops.length; ++i) {\n"
         "        if (w.desktops[i] === current || w.desktops[i].id === current.id) return true;\n"
         "      }\n"
         "      return w.desktops.length === 0;\n"
         "    }\n"
         "    return w.desktop === current || w.desktop === -1;\n"  // Plasma 5: numbers
         "  }\n"
         "  function onOutput(g) {\n"
         "    for (var i = 0; i < screens.length; ++i) {\n"
         "      var s = screens[i];\n"
         "      if (g.x < s.x + s.width && s.x < g.x + g.width &&\n"
         "          g.y < s.y + s.height && s.y < g.y + g.height) return true;\n"
         "    }\n"
         "    return false;\n"
         "  }\n"
         "  var out = [];\n"
         "  for (var front = 0; front < order.length; ++front) {\n"
         "    var w = order[front];\n"
         "    var g = w.frameGeometry;\n"
         "    out.push({caption: String(w.caption), resourceClass: String(w.resourceClass),\n"
         "              desktopFileName: String(w.desktopFileName || ''), pid: w.pid,\n"
         "              x: g.x, y: g.y, w: g.width, h: g.height, normal: !!w.normalWindow,\n"
         "              minimized: !!w.minimized, onCurrentDesktop: onDesktop(w),\n"
         "              onOutput: onOutput(g), uuid: String(w.internalId), z: front});\n"
         "  }\n"
         "  " +
         callPrefix(service, kWindowsMethod) +
         ", JSON.stringify(out));\n"
         "})();\n";
}

}  // namespace kwin
