// The window listing (placeholder until the listing is built).
#include "windows/list.h"

#include "platform/desktop.h"

namespace windows {

void listWindows() {
  platform::CGWindowListCopyWindowInfo(platform::kCGWindowListExcludeDesktopElements, 0);
  platform::writeStandardOutput("[]");
  platform::writeStandardOutput("\n");
}

}  // namespace windows
