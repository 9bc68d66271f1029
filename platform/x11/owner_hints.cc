// Per-process hints, and their form in a window entry.
#include "platform/x11/owner_hints.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::x11 {

namespace {

using Field = std::optional<std::string> freedesktop::ProcessHints::*;

// Every hint and its key inside the kOwnerHints dictionary.
constexpr std::pair<std::string_view, Field> kFields[] = {
    {"machine", &freedesktop::ProcessHints::machine},
    {"applicationId", &freedesktop::ProcessHints::applicationId},
    {"desktopFile", &freedesktop::ProcessHints::desktopFile},
    {"className", &freedesktop::ProcessHints::className},
    {"instanceName", &freedesktop::ProcessHints::instanceName},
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

Value ownerHintsValue(const freedesktop::ProcessHints& hints) {
  auto d = std::make_shared<Dictionary>();
  for (const auto& [key, field] : kFields) {
    if (const auto& text = hints.*field) (*d)[std::string(key)] = {*text};
  }
  return {std::shared_ptr<const Dictionary>(std::move(d))};
}

freedesktop::ProcessHints ownerHintsOf(const Dictionary& window) {
  freedesktop::ProcessHints hints;
  auto found = window.find(kOwnerHints);
  if (found == window.end()) return hints;
  const auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&found->second.v);
  if (!d || !*d) return hints;
  for (const auto& [key, field] : kFields) {
    auto it = (*d)->find(key);
    if (it == (*d)->end()) continue;
    if (const auto* text = std::get_if<std::string>(&it->second.v)) hints.*field = *text;
  }
  return hints;
}

}  // namespace platform::x11
