#include "platform/freedesktop/process_texts.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace platform::freedesktop {
namespace {

TEST(ProcessTexts, EnvironAndCommandLine) {
  using namespace std::string_literals;
  const std::string environ =
      "HOME=/root\0GIO_LAUNCHED_DESKTOP_FILE_PID=42\0"
      "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/x.desktop\0EMPTY=\0"s;
  EXPECT_EQ(environValue(environ, "GIO_LAUNCHED_DESKTOP_FILE"),
            "/usr/share/applications/x.desktop");
  EXPECT_EQ(environValue(environ, "GIO_LAUNCHED_DESKTOP_FILE_PID"), "42");
  EXPECT_EQ(environValue(environ, "EMPTY"), "");
  EXPECT_EQ(environValue(environ, "HOM"), std::nullopt);
  EXPECT_EQ(environValue("", "HOME"), std::nullopt);

  EXPECT_EQ(commandName("/usr/bin/python3\0-m\0app\0"s), "python3");
  EXPECT_EQ(commandName("xterm\0"s), "xterm");
  EXPECT_EQ(commandName(""), std::nullopt);
  EXPECT_EQ(commandName("/usr/bin/"), std::nullopt);
}

TEST(ProcessTexts, MachineNames) {
  struct Case {
    std::optional<std::string> machine;
    const char* host;
    bool local;
  };
  const Case cases[] = {
      {std::nullopt, "box", true},
      {"", "box", true},
      {"box", "box", true},
      {"BOX", "box", true},
      {"box.example.org", "box", true},
      {"box", "box.example.org", true},
      {"localhost", "box", true},
      {"other", "box", false},
      {"boxer", "box", false},
      {"other.example.org", "box.example.org", false},
      // Two qualified names: the whole name counts, not the first label.
      {"box.a.org", "box.b.net", false},
      {"box.b.net", "box.a.org", false},
      {"box.example.org", "box.example.org", true},
      {"BOX.Example.ORG", "box.example.org", true},
      {"box.example", "box.example.org", false},
      {"box", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine.value_or("(none)") + " on " + c.host);
    EXPECT_EQ(isThisMachine(c.machine, c.host), c.local);
  }
}

}  // namespace
}  // namespace platform::freedesktop
