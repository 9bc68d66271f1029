// The window listing (placeholder until the listing is built).
#include "windows/list.h"

#include "platform/desktop.h"

namespace windows {

void listWindows() {
  platform::writeStandardOutput("[]");
  platform::writeStandardOutput("\n");
}

}  // namespace windows
