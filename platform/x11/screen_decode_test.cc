#include "platform/x11/screen_decode.h"

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

TEST(ScreenDecode, FirstScreenIsThePrimaryElseAtTheOriginElseTheFirst) {
  const Monitor left{0, 0, 1920, 1080, false};
  const Monitor right{1920, 0, 1280, 1024, false};
  const Monitor rightPrimary{1920, 0, 1280, 1024, true};
  const Monitor above{0, -900, 1600, 900, false};
  const Monitor below{0, 1080, 800, 600, false};
  const Monitor whole{0, 0, 3200, 1080, false};  // xrandr --setmonitor over both
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::vector<double> widths;  // of the screens, in the order given
  };
  const Case cases[] = {
      {"no monitor", {}, {}},
      {"one", {left}, {1920}},
      {"the primary, wherever it lies", {left, rightPrimary}, {1280, 1920}},
      {"the primary before the one at the origin", {above, left, rightPrimary}, {1280, 1920, 1600}},
      {"no primary: the first at the origin",
       {right, above, left, whole},
       {1920, 1600, 1280, 3200}},
      {"no primary, none at the origin: the first listed", {right, above}, {1280, 1600}},
      {"two primaries: the first of them",
       {below, rightPrimary, Monitor{0, 0, 640, 480, true}},
       {1280, 800, 640}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CGRect> screens = orderScreens(c.monitors);
    std::vector<double> widths;
    for (const CGRect& s : screens) widths.push_back(s.width);
    EXPECT_EQ(widths, c.widths);
  }
  // The rectangle is the monitor's, origin and size.
  std::vector<CGRect> one = orderScreens(std::vector<Monitor>{above});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x, 0);
  EXPECT_EQ(one[0].y, -900);
  EXPECT_EQ(one[0].width, 1600);
  EXPECT_EQ(one[0].height, 900);
}

TEST(ScreenDecode, XwaylandNames) {
  for (const char* name : {"XWAYLAND0", "XWAYLAND1", "XWAYLAND12"}) {
    EXPECT_TRUE(isXwaylandName(name)) << name;
  }
  for (const char* name :
       {"", "screen", "HDMI-1", "Virtual-1", "DUMMY0", "xwayland0", "XWAYLAN", "X-XWAYLAND0"}) {
    EXPECT_FALSE(isXwaylandName(name)) << name;
  }
}

}  // namespace
}  // namespace platform::x11
