// The headless KWin session the KDE tests run on: it starts, fake input
// places KWin's pointer, scripts run and unload, and the testbed's devices
// live beside it.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "tests/input_testbed.h"
#include "tests/kwin_session.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

TEST(KWinSession, StartsAndPlacesThePointerThroughFakeInput) {
  KWinSession kwin;
  REQUIRE_KWIN(kwin);
  std::printf("[ figures  ] headless KWin ready in %.0f ms\n", kwin.startSeconds() * 1000);
  struct Case {
    double x, y;
  };
  for (Case c : {Case{300, 200}, Case{0, 0}, Case{1279, 719}, Case{640.5, 360}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    kwin.moveTo(c.x, c.y);
    auto at = kwin.pointer();
    ASSERT_TRUE(at) << lastLines(kwin.log(), 10);
    // Plasma 5 keeps the pointer on whole pixels.
    EXPECT_NEAR(at->first, c.x, 0.5);
    EXPECT_NEAR(at->second, c.y, 0.5);
  }
  // Beyond the output: held at its edge.
  kwin.moveTo(5000, -40);
  auto at = kwin.pointer();
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->first, 1279, 1);
  EXPECT_NEAR(at->second, 0, 0.5);
}

TEST(KWinSession, UnloadsAScriptByName) {
  KWinSession kwin;
  REQUIRE_KWIN(kwin);
  ASSERT_TRUE(kwin.runScript("trelk-tests-stay", "print('trelk stays');\n", "trelk stays"));
  EXPECT_EQ(kwin.isScriptLoaded("trelk-tests-stay"), true);
  EXPECT_TRUE(kwin.unloadScript("trelk-tests-stay"));
  EXPECT_EQ(kwin.isScriptLoaded("trelk-tests-stay"), false);
}

}  // namespace
}  // namespace e2e
