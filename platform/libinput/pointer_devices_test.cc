#include "platform/libinput/pointer_devices.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace pointers {
namespace {

using Properties = std::map<std::string, std::string>;

const char* lookUp(const char* name, void* context) {
  auto* p = static_cast<Properties*>(context);
  auto it = p->find(name);
  return it == p->end() ? nullptr : it->second.c_str();
}

TEST(PointerDevices, OpensPointersAndNeverAKeyboard) {
  struct Case {
    const char* what;
    Properties properties;
    bool pointer;
  } cases[] = {
      {"mouse", {{"ID_INPUT", "1"}, {"ID_INPUT_MOUSE", "1"}}, true},
      {"touchpad", {{"ID_INPUT", "1"}, {"ID_INPUT_TOUCHPAD", "1"}}, true},
      {"pointing stick", {{"ID_INPUT", "1"}, {"ID_INPUT_POINTINGSTICK", "1"}}, true},
      {"trackball", {{"ID_INPUT", "1"}, {"ID_INPUT_TRACKBALL", "1"}}, true},
      {"keyboard", {{"ID_INPUT", "1"}, {"ID_INPUT_KEYBOARD", "1"}, {"ID_INPUT_KEY", "1"}}, false},
      {"a mouse that also types", {{"ID_INPUT_MOUSE", "1"}, {"ID_INPUT_KEYBOARD", "1"}}, false},
      {"a mouse with extra keys", {{"ID_INPUT_MOUSE", "1"}, {"ID_INPUT_KEY", "1"}}, true},
      {"power button", {{"ID_INPUT", "1"}, {"ID_INPUT_KEY", "1"}}, false},
      {"joystick", {{"ID_INPUT", "1"}, {"ID_INPUT_JOYSTICK", "1"}}, false},
      {"tablet", {{"ID_INPUT", "1"}, {"ID_INPUT_TABLET", "1"}}, false},
      {"mouse marked 0", {{"ID_INPUT_MOUSE", "0"}}, false},
      {"nothing", {}, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isPointer(lookUp, &c.properties), c.pointer);
  }
}

}  // namespace
}  // namespace pointers
