// The JSON writer behind dataWithJSONObject, on nlohmann-json, and the
// rectangle of a bounds dictionary. Pure functions; any thread.
#include "platform/json_writer.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

// A finite number under the key, or nothing.
std::optional<double> number(const Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  double value;
  if (auto* i = std::get_if<std::int64_t>(&it->second.v)) {
    value = static_cast<double>(*i);
  } else if (auto* f = std::get_if<double>(&it->second.v)) {
    value = *f;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> jsonText(const std::vector<JsonObject>& array) {
  // ordered_json keeps each object's members in the order the caller built
  // them; plain json would sort them.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const JsonObject& object : array) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [key, value] : object) {
      if (auto* d = std::get_if<double>(&value.v); d && !std::isfinite(*d)) {
        // nlohmann would write null, which reads back as no number at all.
        return std::nullopt;
      }
      // The key is passed by name: clang 14 cannot capture a structured binding.
      std::visit([&o, &name = key](const auto& v) { o[name] = v; }, value.v);
    }
    out.push_back(std::move(o));
  }
  try {
    // No indentation, UTF-8 kept as it is (not \u-escaped), and each byte
    // that is not part of valid UTF-8 replaced with U+FFFD, so text a client
    // set to arbitrary bytes still gives valid JSON.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::ordered_json::exception&) {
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
