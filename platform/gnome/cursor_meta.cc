// Screen-cast buffer metadata to pointer samples.
#include "platform/gnome/cursor_meta.h"

#include <spa/buffer/meta.h>

#include <cstring>

namespace gnome {

std::size_t cursorMetaSize(std::uint32_t width, std::uint32_t height) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t{width} * height * 4;
}

std::optional<CursorSample> cursorSample(const void* cursor, std::size_t cursorSize,
                                         const void* header, std::size_t headerSize, double now) {
  if (!cursor || cursorSize < sizeof(spa_meta_cursor)) return std::nullopt;
  // The block sits in memory shared with the compositor: copied before it is read.
  spa_meta_cursor c;
  std::memcpy(&c, cursor, sizeof c);
  if (c.id == 0) return std::nullopt;
  CursorSample sample{now, static_cast<double>(c.position.x), static_cast<double>(c.position.y)};
  if (header && headerSize >= sizeof(spa_meta_header)) {
    spa_meta_header h;
    std::memcpy(&h, header, sizeof h);
    if (h.pts > 0) sample.time = static_cast<double>(h.pts) / 1e9;
  }
  return sample;
}

void toDesktop(const StreamPlace& place, CursorSample& sample) {
  double sx = place.pixelWidth && place.width > 0 ? place.width / place.pixelWidth : 1;
  double sy = place.pixelHeight && place.height > 0 ? place.height / place.pixelHeight : 1;
  sample.x = place.x + sample.x * sx;
  sample.y = place.y + sample.y * sy;
}

}  // namespace gnome
