// Provider-independent pieces of the window-list contract: the JSON writer
// and reading a rectangle out of a bounds dictionary. Pure functions; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

// Compact JSON text of an array of objects, or nothing when it cannot be
// written (a double that is not finite). Strings that are not valid UTF-8
// have the bad bytes replaced with U+FFFD.
std::optional<std::string> jsonText(const std::vector<JsonObject>& array);

// The rectangle under kBoundsX/Y/Width/Height, when all four are finite
// numbers.
std::optional<CGRect> rectFromDictionary(const Dictionary& bounds);

}  // namespace platform
