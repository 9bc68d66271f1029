#include "platform/gnome/cursor_meta.h"

#include <spa/buffer/meta.h>

#include <gtest/gtest.h>

namespace gnome {
namespace {

spa_meta_cursor cursorAt(std::uint32_t id, int x, int y) {
  spa_meta_cursor c{};
  c.id = id;
  c.position = {x, y};
  c.hotspot = {3, 4};
  return c;
}

TEST(CursorMeta, AcceptsTheCursorSizeMutterOffers) {
  // mutter's metadata block is sized for a 384x384 image; a range that ends
  // below it silently gets buffers without a cursor.
  EXPECT_GE(cursorMetaSize(kLargestCursor, kLargestCursor), cursorMetaSize(384, 384));
  EXPECT_EQ(cursorMetaSize(384, 384),
            sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 384 * 384 * 4);
}

TEST(CursorMeta, SampleTakesPositionAndPts) {
  spa_meta_cursor c = cursorAt(7, 250, -3);
  spa_meta_header h{};
  h.pts = 12'345'678'901;
  std::optional<CursorSample> s = cursorSample(&c, sizeof c, &h, sizeof h, 99);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->time, 12.345678901);
  EXPECT_EQ(s->x, 250);  // the pointer itself, not the image's corner
  EXPECT_EQ(s->y, -3);
}

TEST(CursorMeta, MissingOrUnusableBlocks) {
  spa_meta_cursor valid = cursorAt(7, 10, 20);
  spa_meta_cursor invalid = cursorAt(0, 10, 20);
  spa_meta_header noPts{};
  struct Case {
    const char* what;
    const void* cursor;
    std::size_t cursorSize;
    const void* header;
    std::size_t headerSize;
    bool sample;
    double time;
  } cases[] = {
      {"no cursor block", nullptr, 0, &noPts, sizeof noPts, false, 0},
      {"cursor block too short", &valid, sizeof valid - 1, nullptr, 0, false, 0},
      {"cursor id 0: not on this stream", &invalid, sizeof invalid, nullptr, 0, false, 0},
      {"no header: arrival time", &valid, sizeof valid, nullptr, 0, true, 5.5},
      {"header too short: arrival time", &valid, sizeof valid, &noPts, sizeof noPts - 1, true, 5.5},
      {"header without pts: arrival time", &valid, sizeof valid, &noPts, sizeof noPts, true, 5.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<CursorSample> s =
        cursorSample(c.cursor, c.cursorSize, c.header, c.headerSize, 5.5);
    ASSERT_EQ(s.has_value(), c.sample);
    if (s) {
      EXPECT_EQ(s->time, c.time);
    }
  }
}

TEST(CursorMeta, ToDesktopAddsTheMonitorAndScales) {
  struct Case {
    const char* what;
    StreamPlace place;
    double x, y;          // in the stream
    double wantX, wantY;  // on the desktop
  } cases[] = {
      {"primary at the origin", {0, 0, 1280, 720, 1280, 720}, 100, 50, 100, 50},
      {"second monitor to the right", {1280, 0, 800, 600, 800, 600}, 10, 20, 1290, 20},
      {"scaled 2x: pixels are half a unit", {1280, 0, 800, 600, 1600, 1200}, 100, 50, 1330, 25},
      {"pixel size not known yet", {0, 720, 1280, 720, 0, 0}, 7, 8, 7, 728},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CursorSample s{1, c.x, c.y};
    toDesktop(c.place, s);
    EXPECT_DOUBLE_EQ(s.x, c.wantX);
    EXPECT_DOUBLE_EQ(s.y, c.wantY);
  }
}

}  // namespace
}  // namespace gnome
