// The JSON writer behind dataWithJSONObject, on nlohmann-json.
#include "platform/json_writer.h"

#include <nlohmann/json.hpp>

namespace platform {

namespace {

std::optional<double> number(const Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(&it->second.v)) return static_cast<double>(*i);
  if (auto* f = std::get_if<double>(&it->second.v)) return *f;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> jsonText(const std::vector<JsonObject>& array) {
  nlohmann::json out = nlohmann::json::array();
  for (const JsonObject& object : array) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [key, value] : object) {
      std::visit([&](const auto& v) { o[key] = v; }, value.v);
    }
    out.push_back(std::move(o));
  }
  try {
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<CGRect> rectFromDictionary(const Dictionary& bounds) {
  auto x = number(bounds, kBoundsX);
  auto y = number(bounds, kBoundsY);
  auto w = number(bounds, kBoundsWidth);
  auto h = number(bounds, kBoundsHeight);
  if (!x || !y || !w || !h) return std::nullopt;
  return CGRect{*x, *y, *w, *h};
}

}  // namespace platform
