#include "platform/gnome/window_list.h"

#include <gtest/gtest.h>

namespace gnome {
namespace {

const platform::Dictionary& entryAt(const std::vector<platform::Value>& v, std::size_t i) {
  return **std::get_if<std::shared_ptr<const platform::Dictionary>>(&v.at(i).v);
}

template <typename T>
std::optional<T> field(const platform::Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (const T* v = std::get_if<T>(&it->second.v)) return *v;
  return std::nullopt;
}

TEST(GnomeWindowList, EntriesFromTheExtensionsText) {
  const char* json = R"([
    {"id": 7, "pid": 664, "type": 0, "app": "Terminal", "appId": "org.gnome.Terminal.desktop",
     "gtkApplicationId": "org.gnome.Terminal", "wmClass": "gnome-terminal-server",
     "x": 12, "y": 94, "w": 250, "h": 250.5, "z": 0, "minimized": false, "onActiveWorkspace": true},
    {"id": 8, "pid": 665, "type": 3, "app": "", "appId": "window:1", "minimized": true},
    {"id": 9, "type": 1},
    {"id": 10, "type": 2, "x": 0, "y": 0, "w": 1280, "h": 30, "onActiveWorkspace": false},
    {"id": 11, "type": 0, "x": 0, "y": 0, "w": 0, "h": 0},
    "not a window", {"pid": 3}
  ])";
  std::optional<std::vector<platform::Value>> entries =
      windowEntries(json, platform::kCGWindowListExcludeDesktopElements);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(),
            4u);  // the desktop, the string and the window without an id are left out

  const platform::Dictionary& terminal = entryAt(*entries, 0);
  EXPECT_EQ(field<std::int64_t>(terminal, platform::kCGWindowNumber), 7);
  EXPECT_EQ(field<std::int64_t>(terminal, platform::kCGWindowOwnerPID), 664);
  EXPECT_EQ(field<std::int64_t>(terminal, platform::kCGWindowLayer), 0);
  EXPECT_EQ(field<std::string>(terminal, platform::kCGWindowOwnerName), "Terminal");
  EXPECT_EQ(field<bool>(terminal, platform::kCGWindowIsOnscreen), true);
  auto bounds =
      field<std::shared_ptr<const platform::Dictionary>>(terminal, platform::kCGWindowBounds);
  ASSERT_TRUE(bounds);
  std::optional<platform::CGRect> r = platform::CGRectMakeWithDictionaryRepresentation(**bounds);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 12);
  EXPECT_EQ(r->height, 250.5);
  platform::freedesktop::ProcessHints hints = hintsOf(terminal);
  EXPECT_EQ(hints.applicationId, "org.gnome.Terminal");
  EXPECT_EQ(hints.desktopFile, "org.gnome.Terminal.desktop");
  EXPECT_EQ(hints.className, "gnome-terminal-server");

  const platform::Dictionary& dialog = entryAt(*entries, 1);
  EXPECT_EQ(field<std::int64_t>(dialog, platform::kCGWindowLayer),
            0);  // a dialog is the application's
  EXPECT_EQ(field<bool>(dialog, platform::kCGWindowIsOnscreen), false);  // minimised
  EXPECT_FALSE(field<std::string>(dialog, platform::kCGWindowOwnerName));
  EXPECT_FALSE(hintsOf(dialog).desktopFile);  // GNOME's made-up "window:1" names no desktop file
  EXPECT_FALSE(dialog.count(platform::kCGWindowBounds));

  const platform::Dictionary& dock = entryAt(*entries, 2);
  EXPECT_NE(field<std::int64_t>(dock, platform::kCGWindowLayer), 0);
  EXPECT_EQ(field<bool>(dock, platform::kCGWindowIsOnscreen), false);  // on another workspace

  const platform::Dictionary& unshown = entryAt(*entries, 3);
  EXPECT_EQ(field<bool>(unshown, platform::kCGWindowIsOnscreen), false);  // no frame drawn yet
}

TEST(GnomeWindowList, TextThatIsNoArrayGivesNoList) {
  for (const char* text : {"", "{}", "[", "null", "\"[]\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(windowEntries(text, 0));
  }
  EXPECT_EQ(windowEntries("[]", 0)->size(), 0u);
  // Without the option the desktop's window is listed, above the others.
  EXPECT_EQ(windowEntries(R"([{"id": 1, "type": 1}])", 0)->size(), 1u);
}

}  // namespace
}  // namespace gnome
