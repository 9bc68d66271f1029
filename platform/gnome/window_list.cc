// The extension's window list as window entries.
#include "platform/gnome/window_list.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace gnome {

namespace {

// Keys of an entry that only this provider reads back.
constexpr std::string_view kApplicationId = "gnome.applicationId";
constexpr std::string_view kDesktopFile = "gnome.desktopFile";
constexpr std::string_view kWindowClass = "gnome.windowClass";

// mutter's window types (MetaWindowType).
constexpr int kNormal = 0, kDesktop = 1, kDialog = 3, kModalDialog = 4, kUtility = 7;

std::optional<std::string> text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::optional<std::vector<platform::Value>> windowEntries(std::string_view json,
                                                          std::uint32_t options) {
  nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<platform::Value> entries;
  for (const nlohmann::json& w : list) {
    if (!w.is_object()) continue;
    auto id = w.find("id");
    if (id == w.end() || !id->is_number_integer()) continue;
    int type = w.value("type", kNormal);
    if (type == kDesktop && (options & platform::kCGWindowListExcludeDesktopElements)) continue;
    platform::Dictionary entry;
    entry[std::string(platform::kCGWindowNumber)] = {id->get<std::int64_t>()};
    if (std::optional<double> pid = number(w, "pid")) {
      entry[std::string(platform::kCGWindowOwnerPID)] = {static_cast<std::int64_t>(*pid)};
    }
    bool ordinary = type == kNormal || type == kDialog || type == kModalDialog || type == kUtility;
    entry[std::string(platform::kCGWindowLayer)] = {std::int64_t{ordinary ? 0 : 8}};
    std::optional<double> x = number(w, "x"), y = number(w, "y"), width = number(w, "w"),
                          height = number(w, "h");
    if (x && y && width && height) {
      platform::Dictionary bounds;
      bounds[std::string(platform::kBoundsX)] = {*x};
      bounds[std::string(platform::kBoundsY)] = {*y};
      bounds[std::string(platform::kBoundsWidth)] = {*width};
      bounds[std::string(platform::kBoundsHeight)] = {*height};
      entry[std::string(platform::kCGWindowBounds)] = {
          std::make_shared<const platform::Dictionary>(bounds)};
    }
    if (std::optional<std::string> app = text(w, "app"))
      entry[std::string(platform::kCGWindowOwnerName)] = {*app};
    // A window that has not drawn its first frame yet has no size: not shown.
    bool drawn = width && height && *width > 0 && *height > 0;
    bool on = drawn && !w.value("minimized", false) && w.value("onActiveWorkspace", true);
    entry[std::string(platform::kCGWindowIsOnscreen)] = {on};
    if (std::optional<std::string> v = text(w, "gtkApplicationId"))
      entry[std::string(kApplicationId)] = {*v};
    // Windows GNOME matched to no desktop file get a made-up "window:N" app.
    if (std::optional<std::string> v = text(w, "appId"); v && v->rfind("window:", 0) != 0) {
      entry[std::string(kDesktopFile)] = {*v};
    }
    if (std::optional<std::string> v = text(w, "wmClass")) entry[std::string(kWindowClass)] = {*v};
    entries.push_back({std::make_shared<const platform::Dictionary>(std::move(entry))});
  }
  return entries;
}

platform::freedesktop::ProcessHints hintsOf(const platform::Dictionary& entry) {
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    auto it = entry.find(key);
    if (it == entry.end()) return std::nullopt;
    if (const std::string* s = std::get_if<std::string>(&it->second.v)) return *s;
    return std::nullopt;
  };
  platform::freedesktop::ProcessHints hints;
  hints.applicationId = get(kApplicationId);
  hints.desktopFile = get(kDesktopFile);
  hints.className = get(kWindowClass);
  return hints;
}

}  // namespace gnome
