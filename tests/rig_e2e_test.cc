// The input rig itself: what X makes of the emulated devices.
#include <gtest/gtest.h>

#include "tests/input_rig.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

TEST(InputRig, Starts) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  std::printf("started in %.3f s on %s\n", rig.startSeconds(), rig.display().c_str());
  rig.warp(100, 100);
  rig.mouse().move(10, 5);
  std::this_thread::sleep_for(200ms);
  auto p = rig.pointer();
  std::printf("pointer %d %d\n", p->first, p->second);
  std::printf("%s\n", rig.log().c_str());
}

}  // namespace
}  // namespace e2e
