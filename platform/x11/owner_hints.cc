// Per-process hints, and the application's form in a window entry.
#include "platform/x11/owner_hints.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::x11 {

namespace {

using Field = std::optional<std::string> RunningApplication::*;

// Every field and its key inside the kOwnerApplication dictionary.
constexpr std::pair<std::string_view, Field> kFields[] = {
    {"localizedName", &RunningApplication::localizedName},
    {"bundleIdentifier", &RunningApplication::bundleIdentifier},
};

}  // namespace

std::map<std::int64_t, freedesktop::ProcessHints> gatherOwnerHints(
    const std::vector<ClientWindow>& windows, const DesktopFacts& desk) {
  std::map<std::int64_t, freedesktop::ProcessHints> hints;
  for (bool ordinary : {true, false}) {
    for (const ClientWindow& w : windows) {
      if (!w.facts.pid || (layerOf(w.facts, desk) == kLayerNormal) != ordinary) continue;
      auto [it, fresh] = hints.try_emplace(*w.facts.pid);
      freedesktop::ProcessHints& h = it->second;
      if (fresh) h.machine = w.machine;
      if (!h.className) h.className = w.facts.className;
      if (!h.instanceName) h.instanceName = w.facts.instanceName;
      if (!h.applicationId) h.applicationId = w.gtkApplicationId;
      if (!h.desktopFile) h.desktopFile = w.kdeDesktopFile;
    }
  }
  return hints;
}

Value ownerApplicationValue(const RunningApplication& app) {
  auto d = std::make_shared<Dictionary>();
  for (const auto& [key, field] : kFields) {
    if (const auto& text = app.*field) (*d)[std::string(key)] = {*text};
  }
  return {std::shared_ptr<const Dictionary>(std::move(d))};
}

std::optional<RunningApplication> ownerApplicationOf(const Dictionary& window) {
  auto found = window.find(kOwnerApplication);
  if (found == window.end()) return std::nullopt;
  const auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&found->second.v);
  if (!d || !*d) return std::nullopt;
  RunningApplication app;
  for (const auto& [key, field] : kFields) {
    auto it = (*d)->find(key);
    if (it == (*d)->end()) continue;
    if (const auto* text = std::get_if<std::string>(&it->second.v)) app.*field = *text;
  }
  return app;
}

}  // namespace platform::x11
