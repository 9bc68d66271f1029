// Making sense of one screen-cast buffer's metadata: where the pointer was
// and when, in the stream's own pixels, and bringing that onto the desktop.
// Pure functions, no PipeWire calls; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace gnome {

// A pointer position as one stream reported it.
struct CursorSample {
  double time = 0;  // seconds on the monotonic clock (the buffer's pts)
  double x = 0;     // in the stream's pixels, origin at its top-left
  double y = 0;
};

// The largest cursor image the tool accepts in a buffer's cursor metadata,
// in pixels a side. mutter offers its metadata at a fixed 384x384: a
// consumer that accepts less gets buffers without any cursor metadata, and
// no error, so the bound sits well above that.
inline constexpr std::uint32_t kLargestCursor = 1024;

// The size of a cursor metadata block holding an image of w x h pixels
// (four bytes each), as the stream negotiates it.
std::size_t cursorMetaSize(std::uint32_t width, std::uint32_t height);

// The sample of one buffer from its cursor and header metadata blocks (each
// a pointer and its size in bytes, null when the buffer has none). Nothing
// when there is no cursor block, when it is too short, or when its cursor id
// is 0 (the pointer is not on this stream). A buffer without a usable header
// takes `now`, the monotonic time of its arrival.
std::optional<CursorSample> cursorSample(const void* cursor, std::size_t cursorSize,
                                         const void* header, std::size_t headerSize, double now);

// Where a stream sits on the desktop: its origin in the desktop's logical
// coordinates, its logical size and its size in pixels.
struct StreamPlace {
  double x = 0, y = 0;
  double width = 0, height = 0;
  std::uint32_t pixelWidth = 0, pixelHeight = 0;
};

// The desktop position of a sample: the stream's origin plus the sample,
// scaled from pixels to logical units (a monitor scaled 2x has twice as many
// pixels). An unknown pixel size counts as the logical size.
void toDesktop(const StreamPlace& place, CursorSample& sample);

}  // namespace gnome
