// The script's window list, as the listing's entries.
#include "platform/kwin/window_decode.h"

#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

namespace kwin {

namespace {

using platform::Dictionary;
using platform::Value;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<double> number(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  double d = it->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

bool flag(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::int64_t> windowNumber(std::string_view uuid) {
  // KWin writes it with braces in Plasma 5: {8-4-4-4-12}.
  if (uuid.size() == 38 && uuid.front() == '{' && uuid.back() == '}') {
    uuid = uuid.substr(1, 36);
  }
  if (uuid.size() != 36) return std::nullopt;
  std::int64_t n = 0;
  int digits = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (uuid[i] != '-') return std::nullopt;
      continue;
    }
    int d = hexDigit(uuid[i]);
    if (d < 0) return std::nullopt;
    if (digits++ < 13) n = (n << 4) | d;
  }
  return n;
}

std::optional<std::vector<Value>> decodeWindowList(std::string_view json) {
  nlohmann::json all = nlohmann::json::parse(json, nullptr, false);
  if (all.is_discarded() || !all.is_array()) return std::nullopt;
  std::vector<Value> list;
  for (const nlohmann::json& w : all) {
    if (!w.is_object()) continue;
    std::optional<std::int64_t> id = windowNumber(text(w, "uuid"));
    std::optional<double> pid = number(w, "pid");
    std::optional<double> x = number(w, "x"), y = number(w, "y");
    std::optional<double> width = number(w, "w"), height = number(w, "h");
    if (!id || !pid || *pid != std::floor(*pid) || *pid <= 0 || *pid > 2147483647 || !x || !y ||
        !width || !height) {
      continue;
    }
    auto bounds = std::make_shared<Dictionary>();
    (*bounds)[std::string(platform::kBoundsX)] = Value{*x};
    (*bounds)[std::string(platform::kBoundsY)] = Value{*y};
    (*bounds)[std::string(platform::kBoundsWidth)] = Value{*width};
    (*bounds)[std::string(platform::kBoundsHeight)] = Value{*height};
    bool on = !flag(w, "minimized") && flag(w, "onCurrentDesktop") && flag(w, "onOutput");
    Dictionary entry;
    entry[std::string(platform::kCGWindowNumber)] = Value{*id};
    entry[std::string(platform::kCGWindowOwnerPID)] = Value{static_cast<std::int64_t>(*pid)};
    entry[std::string(platform::kCGWindowLayer)] = Value{std::int64_t{flag(w, "normal") ? 0 : 1}};
    entry[std::string(platform::kCGWindowBounds)] =
        Value{std::shared_ptr<const Dictionary>(bounds)};
    entry[std::string(platform::kCGWindowOwnerName)] = Value{text(w, "resourceClass")};
    entry[std::string(platform::kCGWindowIsOnscreen)] = Value{on};
    entry[std::string(kDesktopFileName)] = Value{text(w, "desktopFileName")};
    list.push_back(Value{std::make_shared<const Dictionary>(std::move(entry))});
  }
  return list;
}

}  // namespace kwin
