// Fuzzes the JSON writer of the window array with arbitrary texts (any
// bytes: what a client may put in a window title or class) and arbitrary
// numbers (every bit pattern of a double). Whatever it gets, the writer gives
// either nothing, exactly when a number is not finite, or one compact JSON
// array that a strict parser reads back to the same values, with bad UTF-8
// replaced and no raw control character anywhere.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/checks.h"
#include "platform/json_writer.h"

namespace {

using fuzz::fail;
using fuzz::validUtf8;

// The keys the listing writes, and a few more.
const char* const kKeys[] = {"id", "pid", "app", "bundle", "x", "y", "w", "h", "z", "on", "k"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<platform::JsonObject> array;
  bool nonFinite = false;
  std::size_t objects = in.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t o = 0; o < objects; ++o) {
    platform::JsonObject object;
    std::size_t members = in.ConsumeIntegralInRange<std::size_t>(0, 10);
    for (std::size_t m = 0; m < members; ++m) {
      std::string key = kKeys[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kKeys) - 1)];
      platform::JsonValue value;
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
          value.v = in.ConsumeIntegral<std::int64_t>();
          break;
        case 1: {
          double d = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
          nonFinite = nonFinite || !std::isfinite(d);
          value.v = d;
          break;
        }
        case 2:
          value.v = in.ConsumeBool();
          break;
        default:
          value.v = in.ConsumeRandomLengthString(512);
          break;
      }
      object.emplace_back(std::move(key), std::move(value));
    }
    array.push_back(std::move(object));
  }

  std::optional<std::string> text = platform::jsonText(array);
  if (!text) {
    if (!nonFinite) fail("no text although every number is finite");
    return 0;
  }
  if (nonFinite) fail("a number that is not finite was written");
  for (char c : *text) {
    if (static_cast<unsigned char>(c) < 0x20) fail("a raw control character in the text");
  }
  if (!validUtf8(*text)) fail("the text is not valid UTF-8");

  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) fail("the text is not JSON");
  if (!parsed.is_array() || parsed.size() != array.size()) fail("not an array of the objects");
  for (std::size_t o = 0; o < array.size(); ++o) {
    const nlohmann::ordered_json& got = parsed[o];
    if (!got.is_object()) fail("an element is not an object");
    // A key given twice keeps its first place and its last value.
    std::vector<std::string> order;
    for (const auto& [key, value] : array[o]) {
      if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    }
    if (got.size() != order.size()) fail("members lost or added");
    std::size_t place = 0;
    for (auto it = got.begin(); it != got.end(); ++it, ++place) {
      if (it.key() != order[place]) fail("members out of order");
    }
    for (const auto& [key, value] : array[o]) {
      const platform::JsonValue* last = nullptr;
      for (const auto& [k, v] : array[o]) {
        if (k == key) last = &v;
      }
      const nlohmann::ordered_json& back = got[key];
      if (auto* i = std::get_if<std::int64_t>(&last->v)) {
        if (!back.is_number_integer() || back.get<std::int64_t>() != *i) fail("an integer changed");
      } else if (auto* d = std::get_if<double>(&last->v)) {
        if (!back.is_number() || back.get<double>() != *d) fail("a double changed");
      } else if (auto* b = std::get_if<bool>(&last->v)) {
        if (!back.is_boolean() || back.get<bool>() != *b) fail("a boolean changed");
      } else if (auto* s = std::get_if<std::string>(&last->v)) {
        if (!back.is_string()) fail("a text became something else");
        const std::string& out = back.get_ref<const std::string&>();
        if (validUtf8(*s) ? out != *s : out.find("\xEF\xBF\xBD") == std::string::npos) {
          fail("a text was not kept, or bad bytes were not replaced");
        }
      }
    }
  }
  return 0;
}
