#include "events/position.h"

#include <gtest/gtest.h>

#include "tests/desktop_fake.h"

namespace events {
namespace {

class Position : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fake::desktop().eventLocation = platform::CGPoint{7, 8};
  }
};

TEST_F(Position, EventWithItsOwnLocationKeepsIt) {
  platform::Event event;
  event.location = platform::CGPoint{250.5, 120};
  platform::CGPoint p = place(event);
  EXPECT_EQ(p.x, 250.5);
  EXPECT_EQ(p.y, 120);
}

TEST_F(Position, EventWithoutLocationGetsThePointerNow) {
  platform::CGPoint p = place(platform::Event{});
  EXPECT_EQ(p.x, 7);
  EXPECT_EQ(p.y, 8);
}

TEST_F(Position, FallbackFlipsWithTheFirstScreenOnly) {
  struct Case {
    std::vector<platform::CGRect> screens;
    double y;
  };
  const Case cases[] = {
      {{{0, 0, 1440, 900}}, 800},
      {{}, -100},
      {{{0, 0, 1440, 900}, {1440, 0, 1920, 1200}}, 800},
      {{{1440, 0, 1920, 1200}, {0, 0, 1440, 900}}, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    fake::desktop().eventLocation.reset();
    fake::desktop().mouse = {300, 100};
    fake::desktop().screenList = c.screens;
    platform::CGPoint p = pointerNow();
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, c.y);
  }
}

}  // namespace
}  // namespace events
