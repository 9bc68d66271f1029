// The X11 window list (placeholder until the listing is built).
#include "platform/desktop.h"
#include "platform/json_writer.h"

namespace platform {

std::optional<std::vector<Value>> CGWindowListCopyWindowInfo(std::uint32_t, std::uint32_t) {
  return std::nullopt;
}

std::optional<CGRect> CGRectMakeWithDictionaryRepresentation(const Dictionary& bounds) {
  return rectFromDictionary(bounds);
}

std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t) {
  return std::nullopt;
}

std::optional<std::string> dataWithJSONObject(const std::vector<JsonObject>& array) {
  return jsonText(array);
}

}  // namespace platform
