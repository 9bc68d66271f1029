// --windows on GNOME: through the project's Shell extension on a headless
// gnome-shell with three Wayland clients, and `[]` on a session without it.
#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/clock.h"
#include "tests/mutter_session.h"
#include "tests/tool.h"

namespace e2e {
namespace {

// The tool's --windows array in the session, or a null value.
nlohmann::json listWindows(const MutterSession& session, int* status = nullptr) {
  Tool::Options options;
  options.args = {"--windows"};
  options.env = session.toolEnvironment();
  Tool tool(options);
  std::vector<std::string> lines = tool.readUntilEnd(10s);
  std::optional<int> ended = tool.wait();
  if (status) *status = ended.value_or(-1);
  if (lines.size() != 1) return nullptr;
  return nlohmann::json::parse(lines[0], nullptr, false);
}

TEST(GnomeWindows, ListsTheShellsWindowsThroughTheExtension) {
  MutterSession shell(ShellExtension{GNOME_EXTENSION_DIR, GNOME_EXTENSION_UUID});
  REQUIRE_SESSION(shell, "headless gnome-shell");
  std::set<pid_t> clients;
  for (int i = 0; i < 3; ++i) clients.insert(shell.startClient({"weston-simple-shm"}));
  nlohmann::json windows;
  int status = -1;
  for (double deadline = monotonicNow() + 15; monotonicNow() < deadline;) {
    windows = listWindows(shell, &status);
    if (windows.is_array() && windows.size() == 3 &&
        std::all_of(windows.begin(), windows.end(),
                    [](const nlohmann::json& w) { return w["on"] == true; })) {
      break;
    }
    std::this_thread::sleep_for(200ms);  // the clients map their windows, the shell its extension
  }
  ASSERT_TRUE(windows.is_array() && windows.size() == 3) << windows.dump() << "\n"
                                                         << lastLines(shell.log(), 20);
  EXPECT_EQ(status, 0);
  std::set<pid_t> pids;
  std::set<int> zs;
  std::set<std::int64_t> ids;
  for (const nlohmann::json& w : windows) {
    SCOPED_TRACE(w.dump());
    pids.insert(w["pid"].get<pid_t>());
    zs.insert(w["z"].get<int>());
    ids.insert(w["id"].get<std::int64_t>());
    EXPECT_EQ(w["w"], 250);  // weston-simple-shm's window
    EXPECT_EQ(w["h"], 250);
    EXPECT_EQ(w["on"], true);
    EXPECT_FALSE(w["app"].get<std::string>().empty());
  }
  EXPECT_EQ(pids, clients);
  EXPECT_EQ(zs, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(ids.size(), 3u);
}

TEST(GnomeWindows, EmptyWithoutTheExtension) {
  MutterSession mutter;  // plain mutter: no shell, so no extension
  REQUIRE_MUTTER(mutter);
  int status = -1;
  nlohmann::json windows = listWindows(mutter, &status);
  EXPECT_EQ(windows, nlohmann::json::array());
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace e2e
