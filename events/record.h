// Record lines: the one definition of the recorder's output protocol. `line`
// formats an event record, `say` writes one whole line to the record stream
// and flushes it. Main thread only.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/desktop.h"

namespace events {

// Room for the longest record any double can produce ("%.1f" of 1e308 is over
// 300 characters), so formatting never allocates and never truncates.
inline constexpr std::size_t kTextCapacity = 2048;

// The text of one record, held in place.
struct Text {
  char data[kTextCapacity];
  std::size_t size = 0;
  std::string_view view() const { return {data, size}; }
};

// Appends a double in the fixed-point form printf gives "%.{digits}f" in the
// POSIX locale, whatever the process's locale.
void appendFixed(Text& text, double value, int digits);

// The event record {"t":%.4f,"k":"<kind>","x":%.1f,"y":%.1f<extra>} without its
// line end. `extra` is empty or further members, each led by a comma.
Text line(double t, std::string_view kind, platform::CGPoint p, std::string_view extra = {});

// The start record {"t":0,"k":"s","x":%.1f,"y":%.1f,"epoch":%.4f}.
Text startLine(platform::CGPoint p, double epoch);

// The wheel extra ,"dy":%.1f.
Text wheelExtra(double dy);

// The right-button marker.
inline constexpr std::string_view kRightButton = ",\"b\":2";

// Writes `text` and a line feed to the record stream as one whole line, at
// once. The results are not examined.
void say(std::string_view text);

}  // namespace events
