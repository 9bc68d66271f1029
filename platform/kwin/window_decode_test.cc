#include "platform/kwin/window_decode.h"

#include <gtest/gtest.h>

namespace kwin {
namespace {

using platform::Dictionary;
using platform::Value;

const Dictionary& dict(const Value& v) { return *std::get<std::shared_ptr<const Dictionary>>(v.v); }

template <typename T>
T get(const Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  EXPECT_NE(it, d.end()) << key;
  return std::get<T>(it->second.v);
}

TEST(KWinWindowDecode, WindowNumbersComeFromTheUuid) {
  struct Case {
    const char* uuid;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"{0123abcd-4567-89ef-0123-456789abcdef}", 0x0123abcd45678LL},
      {"0123abcd-4567-89ef-0123-456789abcdef", 0x0123abcd45678LL},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", (std::int64_t{1} << 52) - 1},
      {"00000000-0000-0000-0000-000000000000", 0},
      {"0123abcd-4567-89ef-0123-456789abcde", std::nullopt},
      {"0123abcd_4567-89ef-0123-456789abcdef", std::nullopt},
      {"0123abcg-4567-89ef-0123-456789abcdef", std::nullopt},
      {"{0123abcd-4567-89ef-0123-456789abcdef", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    EXPECT_EQ(windowNumber(c.uuid), c.number);
  }
}

TEST(KWinWindowDecode, EntriesFrontToBackWithLayerBoundsAndOnScreen) {
  const char* json = R"([
    {"caption":"a","resourceClass":"org.kde.konsole","desktopFileName":"org.kde.konsole",
     "pid":41,"x":10,"y":20.5,"w":300,"h":200,"normal":true,"minimized":false,
     "onCurrentDesktop":true,"onOutput":true,"uuid":"{00000000-0000-0000-0000-000000000001}","z":0},
    {"caption":"panel","resourceClass":"plasmashell","pid":42,"x":0,"y":690,"w":1280,"h":30,
     "normal":false,"minimized":false,"onCurrentDesktop":true,"onOutput":true,
     "uuid":"{00000000-0000-0000-0000-000000000002}","z":1},
    {"caption":"min","resourceClass":"xterm","pid":43,"x":0,"y":0,"w":10,"h":10,"normal":true,
     "minimized":true,"onCurrentDesktop":true,"onOutput":true,
     "uuid":"{00000000-0000-0001-0000-000000000003}","z":2},
    {"caption":"elsewhere","resourceClass":"xterm","pid":43,"x":0,"y":0,"w":10,"h":10,
     "normal":true,"minimized":false,"onCurrentDesktop":false,"onOutput":true,
     "uuid":"{00000000-0000-0002-0000-000000000004}","z":3},
    {"caption":"off","resourceClass":"xterm","pid":44,"x":5000,"y":0,"w":10,"h":10,
     "normal":true,"minimized":false,"onCurrentDesktop":true,"onOutput":false,
     "uuid":"{00000000-0000-0003-0000-000000000005}","z":4}
  ])";
  auto list = decodeWindowList(json);
  ASSERT_TRUE(list);
  ASSERT_EQ((*list).size(), 5u);
  const Dictionary& first = dict((*list)[0]);
  EXPECT_EQ(get<std::int64_t>(first, platform::kCGWindowOwnerPID), 41);
  EXPECT_EQ(get<std::int64_t>(first, platform::kCGWindowLayer), 0);
  EXPECT_EQ(get<std::string>(first, platform::kCGWindowOwnerName), "org.kde.konsole");
  EXPECT_TRUE(get<bool>(first, platform::kCGWindowIsOnscreen));
  const Dictionary& bounds =
      *get<std::shared_ptr<const Dictionary>>(first, platform::kCGWindowBounds);
  EXPECT_EQ(get<double>(bounds, platform::kBoundsY), 20.5);
  EXPECT_EQ(get<double>(bounds, platform::kBoundsWidth), 300);
  EXPECT_EQ(get<std::int64_t>(dict((*list)[1]), platform::kCGWindowLayer), 1);
  for (int i : {2, 3, 4}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(
        get<bool>(dict((*list)[static_cast<std::size_t>(i)]), platform::kCGWindowIsOnscreen));
  }
  EXPECT_EQ(get<std::string>(first, kDesktopFileName), "org.kde.konsole");
  EXPECT_EQ(get<std::string>(dict((*list)[1]), kDesktopFileName), "");
}

TEST(KWinWindowDecode, SkipsWhatCannotBeListed) {
  const char* json = R"([
    7, "x", null,
    {"pid":1,"x":0,"y":0,"w":1,"h":1,"uuid":"nope"},
    {"pid":0,"x":0,"y":0,"w":1,"h":1,"uuid":"00000000-0000-0000-0000-000000000001"},
    {"pid":1.5,"x":0,"y":0,"w":1,"h":1,"uuid":"00000000-0000-0000-0000-000000000001"},
    {"pid":1,"x":"0","y":0,"w":1,"h":1,"uuid":"00000000-0000-0000-0000-000000000001"},
    {"pid":1,"y":0,"w":1,"h":1,"uuid":"00000000-0000-0000-0000-000000000001"},
    {"pid":9,"x":0,"y":0,"w":1,"h":1,"uuid":"00000000-0000-0000-0000-000000000009"}
  ])";
  auto list = decodeWindowList(json);
  ASSERT_TRUE(list);
  ASSERT_EQ((*list).size(), 1u);
  EXPECT_EQ(get<std::int64_t>(dict((*list)[0]), platform::kCGWindowOwnerPID), 9);
  // Missing flags are false: not normal, not on screen.
  EXPECT_EQ(get<std::int64_t>(dict((*list)[0]), platform::kCGWindowLayer), 1);
  EXPECT_FALSE(get<bool>(dict((*list)[0]), platform::kCGWindowIsOnscreen));
  for (const char* bad : {"", "{}", "[", "\"[]\"", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeWindowList(bad));
  }
  EXPECT_TRUE(decodeWindowList("[]"));
}

}  // namespace
}  // namespace kwin
