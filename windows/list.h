// The --windows listing: one JSON array of the ordinary application windows
// on standard output. Main thread only, with no other thread running.
#pragma once

namespace windows {

// Asks the window server once for its list, writes the array and a line feed
// to descriptor 1 and returns. Reports nothing; "[]" when there is no list.
void listWindows();

}  // namespace windows
