// The lookup on folders of its own: this process's own /proc entry and
// desktop files written by the test.
#include "platform/freedesktop/applications.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace platform::freedesktop {
namespace {

// XDG_DATA_HOME at a fresh folder holding the desktop files given, and no
// system folders, for one test.
class Applications : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/trelk-freedesktop-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    home_ = dir;
    mkdir((home_ + "/applications").c_str(), 0700);
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + home_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    unsetenv("LC_ALL");
  }
  void desktopFile(const std::string& name, const std::string& text) {
    std::ofstream(home_ + "/applications/" + name) << text;
  }

  std::string home_;
};

// What the lookup of this process gives for the hints.
struct Case {
  const char* name;
  ProcessHints hints;
  const char* app;
  const char* bundle;
};

void expectApplications(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = runningApplication(getpid(), c.hints);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName, c.app);
    EXPECT_EQ(app->bundleIdentifier, c.bundle);
  }
}

TEST_F(Applications, NamesAndIdsInOrderOfWhatTheProcessSays) {
  desktopFile("org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\n");
  desktopFile("org.kde.konsole.desktop", "[Desktop Entry]\nName=Konsole\n");
  desktopFile("fixture-term.desktop", "[Desktop Entry]\nName=Terminal\nStartupWMClass=XTerm\n");
  desktopFile("xterm.desktop", "[Desktop Entry]\nName=Not This One\n");
  desktopFile("qterminal.desktop", "[Desktop Entry]\nName=QTerminal\n");
  desktopFile("deleted.desktop",
              "[Desktop Entry]\nName=Deleted\nHidden=true\nStartupWMClass=Gone\n");
  expectApplications({
      {"application id first",
       {std::nullopt, "org.example.Editor", "org.kde.konsole", "XTerm", {}},
       "Bearbeiter",
       "org.example.Editor"},
      {"then the desktop file, by path",
       {std::nullopt, {}, "/usr/share/applications/org.kde.konsole.desktop", "XTerm", {}},
       "Konsole",
       "org.kde.konsole"},
      {"an id that names no file is still the id",
       {std::nullopt, "org.example.Missing", {}, "XTerm", {}},
       "XTerm",
       "org.example.Missing"},
      {"the class by StartupWMClass",
       {std::nullopt, {}, {}, "XTerm", "xterm"},
       "Terminal",
       "fixture-term"},
      {"the class by file name, lower-cased",
       {std::nullopt, {}, {}, "QTerminal", {}},
       "QTerminal",
       "qterminal"},
      {"the instance", {std::nullopt, {}, {}, "Unknown", "qterminal"}, "QTerminal", "qterminal"},
      {"a hidden entry is no match", {std::nullopt, {}, {}, "Gone", {}}, "Gone", "Gone"},
      {"a class that is a path reaches no file",
       {std::nullopt, {}, {}, "../applications/qterminal", {}},
       "../applications/qterminal",
       "../applications/qterminal"},
      {"this machine", {"localhost", {}, {}, "XTerm", {}}, "Terminal", "fixture-term"},
  });
}

TEST_F(Applications, WithoutHintsTheCommandName) {
  auto app = runningApplication(getpid(), {});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->localizedName, "freedesktop_tes");  // /proc/PID/comm keeps 15 characters
  EXPECT_EQ(app->bundleIdentifier, std::nullopt);
}

TEST_F(Applications, NothingForAnotherMachineOrNoProcess) {
  EXPECT_FALSE(runningApplication(getpid(), {"another-machine.example.org", {}, {}, "XTerm", {}}));
  EXPECT_FALSE(runningApplication(0, {}));
  EXPECT_FALSE(runningApplication(-1, {}));
  EXPECT_FALSE(runningApplication(0x7ffffffe, {}));  // above any pid_max
}

TEST_F(Applications, FilesAddedInAnotherFolderAreSeen) {
  ProcessHints xterm{std::nullopt, {}, {}, "XTerm", {}};
  EXPECT_EQ(runningApplication(getpid(), xterm)->bundleIdentifier, "XTerm");
  // The index follows the folders the environment names.
  TearDown();
  SetUp();
  desktopFile("fixture-term.desktop", "[Desktop Entry]\nName=Terminal\nStartupWMClass=XTerm\n");
  EXPECT_EQ(runningApplication(getpid(), xterm)->bundleIdentifier, "fixture-term");
}

// What a hostile (or merely odd) applications folder holds must neither
// hang the lookup nor make it explode: ctest's timeout for this binary is
// the bound these cases check.
TEST_F(Applications, AFifoNamedLikeADesktopFileIsNoDesktopFile) {
  std::string folder = home_ + "/applications";
  ASSERT_EQ(mkfifo((folder + "/org.example.Fifo.desktop").c_str(), 0600), 0);
  ASSERT_EQ(symlink("org.example.Fifo.desktop", (folder + "/linked.desktop").c_str()), 0);
  desktopFile("org.example.Real.desktop", "[Desktop Entry]\nName=Real\n");
  expectApplications({
      {"by application id",
       {std::nullopt, "org.example.Fifo", {}, "Fifo", {}},
       "Fifo",
       "org.example.Fifo"},
      {"through a link", {std::nullopt, "linked", {}, "Fifo", {}}, "Fifo", "linked"},
      {"by class, from the index",
       {std::nullopt, {}, {}, "org.example.Fifo", {}},
       "org.example.Fifo",
       "org.example.Fifo"},
      {"a real file beside it",
       {std::nullopt, "org.example.Real", {}, "Fifo", {}},
       "Real",
       "org.example.Real"},
  });
}

TEST_F(Applications, LinksBackUpTheTreeAreWalkedOnce) {
  // 100 links to "." and a pair of folders that link to each other: walked
  // link by link, three levels deep, that is a million folders.
  std::string folder = home_ + "/applications";
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(symlink(".", (folder + "/loop" + std::to_string(i)).c_str()), 0);
  }
  ASSERT_EQ(mkdir((folder + "/a").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../b", (folder + "/a/to-b").c_str()), 0);
  ASSERT_EQ(mkdir((folder + "/b").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../a", (folder + "/b/to-a").c_str()), 0);
  desktopFile("a/deep.desktop", "[Desktop Entry]\nName=Deep\nStartupWMClass=Deep\n");
  desktopFile("term.desktop", "[Desktop Entry]\nName=Terminal\nStartupWMClass=XTerm\n");

  expectApplications({
      {"a file beside the links", {std::nullopt, {}, {}, "XTerm", {}}, "Terminal", "term"},
      // The subfolder's file keeps the id of the first way to it.
      {"a file in a subfolder", {std::nullopt, {}, {}, "Deep", {}}, "Deep", "a-deep"},
  });
}

}  // namespace
}  // namespace platform::freedesktop
