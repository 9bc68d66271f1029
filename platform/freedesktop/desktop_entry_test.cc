#include "platform/freedesktop/desktop_entry.h"

#include <string>

#include <gtest/gtest.h>

namespace platform::freedesktop {
namespace {

TEST(DesktopEntry, OnlyPlainDesktopIdsReachTheFileSystem) {
  for (const char* id : {"org.gnome.Terminal", "firefox-esr", "a", "x_y.Z-9"}) {
    EXPECT_TRUE(isDesktopId(id)) << id;
  }
  for (const char* id : {"", "../../etc/passwd", "a/b", ".hidden", "-flag", "with space", "a\nb",
                         "org.trelk.\xff"}) {
    EXPECT_FALSE(isDesktopId(id)) << id;
  }
  EXPECT_FALSE(isDesktopId(std::string(256, 'a')));
  EXPECT_TRUE(isDesktopId(std::string(255, 'a')));

  EXPECT_EQ(desktopIdOf("/usr/share/applications/firefox-esr.desktop"), "firefox-esr");
  EXPECT_EQ(desktopIdOf("org.kde.dolphin"), "org.kde.dolphin");
  EXPECT_EQ(desktopIdOf("org.kde.dolphin.desktop"), "org.kde.dolphin");
  EXPECT_EQ(desktopIdOf(".desktop"), ".desktop");
}

TEST(DesktopEntry, DesktopEntryNameForTheLocale) {
  const std::string file =
      "# a comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name = Text Editor\n"
      "Name[de]=Texteditor\n"
      "Name[de_CH]=Texteditor (CH)\n"
      "Name[sr@latin]=Uređivač\n"
      "Name[sr_RS@latin]=Uređivač RS\n"
      "GenericName=Editor\n"
      "\n"
      "[Desktop Action new]\n"
      "Name=New Window\n"
      "Name[fr]=Nouvelle fenêtre\n";
  struct Case {
    const char* locale;
    const char* want;
  };
  const Case cases[] = {
      {"C", "Text Editor"},
      {"POSIX", "Text Editor"},
      {"", "Text Editor"},
      {"de_DE.UTF-8", "Texteditor"},
      {"de_CH.UTF-8", "Texteditor (CH)"},
      {"de", "Texteditor"},
      {"sr_RS.UTF-8@latin", "Uređivač RS"},
      {"sr_BA@latin", "Uređivač"},
      {"fr_FR.UTF-8", "Text Editor"},  // only the action is translated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(desktopEntryName(file, c.locale), c.want);
  }
  EXPECT_EQ(desktopEntryName("[Desktop Entry]\r\nName=With\\sescapes\\\\ \\n\r\n", "C"),
            "With escapes\\ \n");
  EXPECT_FALSE(desktopEntryName("[Desktop Action x]\nName=Not the entry\n", "C"));
  EXPECT_FALSE(desktopEntryName("Name=Before any group\n[Desktop Entry]\nType=Application", "C"));
  EXPECT_EQ(desktopEntryName("[Desktop Entry]\nName=First\nName=Second\n", "C"), "First");
}

TEST(DesktopEntry, DesktopEntryValues) {
  const std::string file =
      "[Desktop Entry]\n"
      "Name=QTerminal\n"
      "StartupWMClass = qterminal \n"
      "Hidden=true\n"
      "[Desktop Action x]\n"
      "NoDisplay=true\n";
  EXPECT_EQ(desktopEntryValue(file, "StartupWMClass"), "qterminal");
  EXPECT_EQ(desktopEntryValue(file, "Hidden"), "true");
  EXPECT_FALSE(desktopEntryValue(file, "NoDisplay"));      // another group's
  EXPECT_FALSE(desktopEntryValue(file, "StartupWMClas"));  // keys match whole
  EXPECT_FALSE(desktopEntryValue("StartupWMClass=x\n", "StartupWMClass"));
  EXPECT_EQ(desktopEntryValue("[Desktop Entry]\nStartupWMClass=A\\sB\n", "StartupWMClass"), "A B");
}

}  // namespace
}  // namespace platform::freedesktop
