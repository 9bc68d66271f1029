#include "platform/button_mark.h"

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

ButtonMark after(std::initializer_list<std::uint32_t> times) {
  ButtonMark mark;
  for (std::uint32_t t : times) markButton(mark, t);
  return mark;
}

TEST(ButtonMark, CaughtUpOnlyOnceEveryAnnouncedEventIsRead) {
  struct Case {
    const char* name;
    ButtonMark read;
    ButtonMark announced;
    bool caughtUp;
  } cases[] = {
      {"nothing announced", {}, {}, true},
      {"announced, nothing read", {}, after({100}), false},
      {"read the same event", after({100}), after({100}), true},
      {"read an older event", after({90}), after({100}), false},
      {"read past it", after({100, 120}), after({100}), true},
      // A press and a release in the same millisecond: the count tells them apart.
      {"second of a millisecond not read", after({100}), after({100, 100}), false},
      {"both of a millisecond read", after({100, 100}), after({100, 100}), true},
      // The read stream started earlier and holds events the other never saw.
      {"read began earlier", after({50, 60, 100}), after({100}), true},
      // The announcing stream began earlier: its first events never come in
      // the read stream, and a later one read still counts as past them.
      {"announcer began earlier", after({130}), after({100, 100, 110}), true},
      {"across the wrap, behind", after({0xfffffff0u}), after({0x10}), false},
      {"across the wrap, past", after({0x10}), after({0xfffffff0u}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caughtUp(c.read, c.announced), c.caughtUp);
  }
}

}  // namespace
}  // namespace platform::x11
