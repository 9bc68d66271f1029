// The --windows listing: the window server's list in, one JSON array of the
// ordinary application windows out. Main thread only, one call per process.
#include "windows/list.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace windows {

namespace {

using platform::Dictionary;
using platform::Value;

// One process's application name and bundle identifier, filled by the first
// listed window of that process and never changed afterwards.
struct AppEntry {
  std::string name;
  std::string bundle;
};

const Value* lookUp(const Dictionary& entry, std::string_view key) {
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &it->second;
}

// A whole number that fits int64. A double counts when its value is whole
// and in range (a server may hand numbers over as floating point); a boolean
// is a truth value, not a number, and never counts.
std::optional<std::int64_t> integer(const Value* value) {
  if (!value) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(&value->v)) return *i;
  if (auto* d = std::get_if<double>(&value->v)) {
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    constexpr double kLow = -9223372036854775808.0;
    constexpr double kHigh = 9223372036854775808.0;
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= kLow && *d < kHigh) {
      return static_cast<std::int64_t>(*d);
    }
  }
  return std::nullopt;
}

const Dictionary* dictionary(const Value* value) {
  if (!value) return nullptr;
  auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&value->v);
  return d ? d->get() : nullptr;
}

const std::string* text(const Value* value) {
  return value ? std::get_if<std::string>(&value->v) : nullptr;
}

// The list as an array of dictionaries, or nothing when any element is not
// one: then the whole list counts as empty.
std::vector<const Dictionary*> entries(const std::optional<std::vector<Value>>& list) {
  std::vector<const Dictionary*> all;
  if (!list) return all;
  all.reserve(list->size());
  for (const Value& element : *list) {
    const Dictionary* d = dictionary(&element);
    if (!d) return {};
    all.push_back(d);
  }
  return all;
}

AppEntry fillEntry(std::int64_t pid, const Dictionary& window) {
  std::optional<platform::RunningApplication> app;
  // A process id is a signed 32-bit number; one outside that range names no
  // process, so it is not truncated into some other process's id: the entry
  // is filled as for a process that has no running application.
  if (pid >= std::numeric_limits<std::int32_t>::min() &&
      pid <= std::numeric_limits<std::int32_t>::max()) {
    app = platform::runningApplicationWithProcessIdentifier(static_cast<pid_t>(pid), window);
  }
  AppEntry entry;
  if (app && app->localizedName) {
    entry.name = *app->localizedName;
  } else if (const std::string* owner = text(lookUp(window, platform::kCGWindowOwnerName))) {
    entry.name = *owner;
  }
  if (app && app->bundleIdentifier) entry.bundle = *app->bundleIdentifier;
  return entry;
}

}  // namespace

void listWindows() {
  // The server's list stays alive until the call returns; `list` points
  // into it.
  const std::optional<std::vector<Value>> server =
      platform::CGWindowListCopyWindowInfo(platform::kCGWindowListExcludeDesktopElements, 0);
  std::vector<const Dictionary*> list = entries(server);
  std::map<std::int64_t, AppEntry> apps;
  std::vector<platform::JsonObject> array;
  array.reserve(list.size());

  for (std::size_t i = 0; i < list.size(); ++i) {
    const Dictionary& window = *list[i];
    auto number = integer(lookUp(window, platform::kCGWindowNumber));
    if (!number) continue;
    auto pid = integer(lookUp(window, platform::kCGWindowOwnerPID));
    if (!pid) continue;
    auto layer = integer(lookUp(window, platform::kCGWindowLayer));
    if (!layer || *layer != 0) continue;
    const Dictionary* bounds = dictionary(lookUp(window, platform::kCGWindowBounds));
    if (!bounds) continue;
    auto rect = platform::CGRectMakeWithDictionaryRepresentation(*bounds);
    if (!rect) continue;

    auto found = apps.find(*pid);
    if (found == apps.end()) found = apps.emplace(*pid, fillEntry(*pid, window)).first;
    const AppEntry& app = found->second;

    const Value* onscreen = lookUp(window, platform::kCGWindowIsOnscreen);
    const bool* on = onscreen ? std::get_if<bool>(&onscreen->v) : nullptr;
    array.push_back({
        {"id", {*number}},
        {"pid", {*pid}},
        {"app", {app.name}},
        {"bundle", {app.bundle}},
        {"x", {rect->x}},
        {"y", {rect->y}},
        {"w", {platform::CGRectGetWidth(*rect)}},
        {"h", {platform::CGRectGetHeight(*rect)}},
        {"z", {static_cast<std::int64_t>(i)}},
        {"on", {on ? *on : false}},
    });
  }

  std::optional<std::string> json = platform::dataWithJSONObject(array);
  platform::writeStandardOutput(json ? std::string_view(*json) : std::string_view("[]"));
  platform::writeStandardOutput("\n");
}

}  // namespace windows
