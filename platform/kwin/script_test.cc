#include "platform/kwin/script.h"

#include <gtest/gtest.h>

namespace kwin {
namespace {

TEST(KWinScript, PluginNamesCarryTheToolsPid) {
  EXPECT_EQ(pluginName(4242), "trelk-mouse-4242");
  EXPECT_EQ(pluginPid("trelk-mouse-4242"), 4242);
  struct Case {
    const char* name;
  } others[] = {{"trelk-mouse-"},
                {"trelk-mouse-0"},
                {"trelk-mouse--4"},
                {"trelk-mouse-12x"},
                {"trelk-mouse-99999999999"},
                {"other-12"},
                {"trelk-mouse"},
                {""}};
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(pluginPid(c.name));
  }
}

TEST(KWinScript, ScriptsCallTheToolsOwnName) {
  std::string service = serviceName(77);
  EXPECT_EQ(service, "org.trelk_mouse.Pointer.p77");
  for (const std::string& text : {pointerScript(service), windowsScript(service)}) {
    EXPECT_NE(text.find("callDBus(\"org.trelk_mouse.Pointer.p77\", \"/org/trelk_mouse/Pointer\", "
                        "\"org.trelk_mouse.Pointer\""),
              std::string::npos)
        << text;
  }
  EXPECT_NE(pointerScript(service).find("workspace.cursorPosChanged.connect"), std::string::npos);
  // Plasma 6 and Plasma 5 names, each with the other as its fallback.
  EXPECT_NE(windowsScript(service).find("workspace.windowList ? workspace.windowList() : "
                                        "workspace.clientList()"),
            std::string::npos);
}

}  // namespace
}  // namespace kwin
