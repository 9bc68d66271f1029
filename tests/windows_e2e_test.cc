// --windows on a private Xvfb, with openbox, with a manager the test poses
// as, and without a window manager:
// windows opened by tests/window_client with awkward names, a process that
// has gone, a dock, a minimised window, a remote client and two windows of
// one process, checked against the server's own lists and xwininfo.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/xserver.h"

namespace e2e {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

// tests/window_client run as a child: its windows exist once it is made,
// and go when it is destroyed.
class Client {
 public:
  Client(const XServer& server, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
    Spawn client{{WINDOW_CLIENT}, environment({{"DISPLAY", server.display()}})};
    client.argv.insert(client.argv.end(), args.begin(), args.end());
    client.in = in[0];
    client.out = out[1];
    client.err = 2;  // what goes wrong in it shows in the test's output
    pid_ = spawn(client);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    // Each window's id on a line of its own, then "ready".
    LineReader replies(out[0]);
    double deadline = monotonicNow() + 10;
    while (auto line = replies.readLine(std::chrono::milliseconds(remainingMs(deadline)))) {
      if (*line == "ready") {
        ready_ = true;
        break;
      }
      windows.push_back(static_cast<xcb_window_t>(std::stoul(*line)));
    }
  }
  ~Client() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::vector<xcb_window_t> windows;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  bool ready_ = false;
};

std::vector<xcb_window_t> rootChildren(const XServer& server) {
  xcb_connection_t* c = server.connection();
  xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, server.root()), nullptr);
  std::vector<xcb_window_t> children;
  if (r) {
    xcb_window_t* k = xcb_query_tree_children(r);
    children.assign(k, k + xcb_query_tree_children_length(r));
  }
  free(r);
  return children;
}

// The top-level ancestor of a window: the manager's frame around a client.
xcb_window_t topLevel(const XServer& server, xcb_window_t w) {
  xcb_connection_t* c = server.connection();
  for (;;) {
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!r) return w;
    xcb_window_t parent = r->parent;
    free(r);
    if (parent == server.root() || parent == XCB_NONE) return w;
    w = parent;
  }
}

struct Geometry {
  double x = -1, y = -1, w = -1, h = -1;
};

// The window's place and size as xwininfo reports them.
Geometry xwininfo(const XServer& server, xcb_window_t w) {
  std::string command = "xwininfo -display " + server.display() + " -id " + std::to_string(w);
  FILE* p = popen(command.c_str(), "r");
  Geometry g;
  if (!p) return g;
  char line[512];
  const std::regex field(
      R"(^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+))");
  while (fgets(line, sizeof line, p)) {
    std::cmatch m;
    if (!std::regex_search(line, m, field)) continue;
    double v = std::stod(m[2]);
    if (m[1] == "Absolute upper-left X") g.x = v;
    else if (m[1] == "Absolute upper-left Y") g.y = v;
    else if (m[1] == "Width") g.w = v;
    else g.h = v;
  }
  pclose(p);
  return g;
}

struct Outcome {
  int status = -1;
  std::string output;  // everything written to standard output
};

Outcome listWindows(std::map<std::string, std::string> env) {
  WindowsRun listed = runWindows(std::move(env));
  Outcome run;
  for (const std::string& l : listed.lines) run.output += l + "\n";
  run.output += listed.pending;
  run.status = listed.status.value_or(-1);
  return run;
}

// The array of a run that wrote exactly one line of JSON.
nlohmann::json parsed(const Outcome& run) {
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
  nlohmann::json array = nlohmann::json::parse(run.output, nullptr, false);
  EXPECT_TRUE(array.is_array()) << run.output;
  return array.is_array() ? array : nlohmann::json::array();
}

const nlohmann::json* recordOf(const nlohmann::json& array, xcb_window_t w) {
  for (const auto& r : array) {
    if (r["id"] == w) return &r;
  }
  return nullptr;
}

class WithManager : public SharedServer {
 protected:
  static void SetUpTestSuite() {
    SharedServer::SetUpTestSuite();
    managerStarted = server->ok() && server->startWindowManager() && managerTakesWindows();
  }

  // openbox names its check window before it is ready, and drops a window
  // mapped before then; so a probe window is opened until one is managed.
  static bool managerTakesWindows() {
    xcb_connection_t* c = server->connection();
    xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
    for (int attempt = 0; attempt < 20; ++attempt) {
      Client probe(*server, {"--window", "class=Probe"});
      if (!probe.ready()) return false;
      double deadline = monotonicNow() + 1;
      while (monotonicNow() < deadline) {
        std::vector<uint32_t> listed = cardinals(c, server->root(), stacking);
        if (std::count(listed.begin(), listed.end(), probe.windows[0])) return true;
        std::this_thread::sleep_for(10ms);  // waiting for another process
      }
    }
    return false;
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SharedServer::SetUp());
    ASSERT_TRUE(managerStarted) << "openbox did not start (is the openbox package installed?)";
  }

  static bool viewable(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    bool shown = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    free(r);
    return shown;
  }

  // Waits until openbox manages these windows and no others: listed, framed,
  // mapped and, for the minimised ones, hidden instead.
  void waitManaged(const std::vector<xcb_window_t>& all, const std::set<xcb_window_t>& iconic) {
    xcb_connection_t* c = server->connection();
    xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
    xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    xcb_atom_t state = atom(c, "_NET_WM_STATE");
    xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    double deadline = monotonicNow() + 20;
    for (;;) {
      std::vector<uint32_t> listed = cardinals(c, server->root(), stacking);
      std::string missing;
      for (xcb_window_t w : all) {
        std::vector<uint32_t> states = cardinals(c, w, state);
        bool isListed = std::count(listed.begin(), listed.end(), w) > 0;
        bool framed = cardinals(c, w, extents).size() == 4;
        bool isHidden = std::count(states.begin(), states.end(), hidden) > 0;
        // openbox publishes the extents and lists a window a moment before
        // it maps it.
        bool mapped = iconic.count(w) > 0 || viewable(c, w);
        if (!isListed || !framed || !mapped || isHidden != (iconic.count(w) > 0)) {
          missing += " " + std::to_string(w) + (isListed ? "" : " unlisted") +
                     (framed ? "" : " unframed") + (mapped ? "" : " unmapped") +
                     (isHidden ? " hidden" : " shown");
        }
      }
      if (listed.size() != all.size()) missing += " (and windows that have gone)";
      if (missing.empty()) return;
      ASSERT_LT(monotonicNow(), deadline) << "openbox did not manage the windows:" << missing;
      std::this_thread::sleep_for(20ms);  // waiting for another process, not timing the tool
    }
  }

  std::vector<xcb_window_t> stackingFrontToBack() {
    xcb_connection_t* c = server->connection();
    std::vector<uint32_t> list = cardinals(c, server->root(), atom(c, "_NET_CLIENT_LIST_STACKING"));
    return {list.rbegin(), list.rend()};
  }

  static bool managerStarted;
};
bool WithManager::managerStarted = false;

TEST_F(WithManager, ListsTheApplicationWindowsAsTheManagerSeesThem) {
  const std::string awkward = "Quote\"Back\\slash\nLF \xf0\x9f\x98\x80";
  // One process: two ordinary windows, a dock and a minimised window.
  Client one(*server, {"--window", "class=" + awkward, "pid=self", "machine=self", "--window",
                       "class=" + awkward, "pid=self", "geometry=300x150+600+400", "--window",
                       "class=Dock", "type=DOCK", "pid=self", "geometry=1280x24+0+0", "--window",
                       "class=" + awkward, "pid=self", "iconic"});
  // A window whose process has ended.
  Client gone(*server, {"--window", "class=Gone", "pid=dead"});
  // No WM_CLASS and no _NET_WM_PID: the pid comes from the server, the name
  // from the command name, which holds bytes that are not UTF-8.
  Client unnamed(*server, {"--comm", "bad\xff\xfename", "--window", "no-class"});
  // A Latin-1 class, and an application id with a stray byte.
  Client latin(*server, {"--window", "class=Caf\xe9", "pid=self", "gtk-id=org.trelk.\xff"});
  // A client on another machine: its pid names no process here.
  Client remote(*server, {"--window", "class=Remote", "pid=self", "machine=elsewhere.example"});
  for (Client* c : {&one, &gone, &unnamed, &latin, &remote}) ASSERT_TRUE(c->ready());
  std::vector<xcb_window_t> all;
  for (Client* c : {&one, &gone, &unnamed, &latin, &remote}) {
    all.insert(all.end(), c->windows.begin(), c->windows.end());
  }
  ASSERT_NO_FATAL_FAILURE(waitManaged(all, {one.windows[3]}));

  // openbox may still restack a window it has just managed (focusing it):
  // the listing counts where the stacking was the same before and after it.
  nlohmann::json array;
  std::vector<xcb_window_t> children;
  for (double deadline = monotonicNow() + 10;;) {
    children = rootChildren(*server);
    array = parsed(listWindows({{"DISPLAY", server->display()}}));
    if (rootChildren(*server) == children) break;
    ASSERT_LT(monotonicNow(), deadline) << "openbox kept restacking";
    std::this_thread::sleep_for(20ms);  // waiting for another process, not timing the tool
  }
  ASSERT_EQ(stackingFrontToBack().size(), all.size());

  // Every managed window but the dock, in the order of the server's own
  // stacking of the top-level windows, "z" the place of its frame there.
  std::vector<xcb_window_t> front(children.rbegin(), children.rend());
  const xcb_window_t dock = one.windows[2];
  std::vector<std::pair<std::ptrdiff_t, xcb_window_t>> placed;
  for (xcb_window_t w : all) {
    if (w == dock) continue;
    xcb_window_t top = topLevel(*server, w);
    placed.emplace_back(std::find(front.begin(), front.end(), top) - front.begin(), w);
  }
  std::sort(placed.begin(), placed.end());
  std::vector<xcb_window_t> want;
  for (const auto& [z, w] : placed) want.push_back(w);
  ASSERT_EQ(array.size(), want.size()) << array.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    const nlohmann::json& r = array[i];
    EXPECT_EQ(r["id"], want[i]);
    EXPECT_EQ(r["z"], placed[i].first);
    EXPECT_EQ(r.size(), 10u);
    // The frame is the manager's frame window, as xwininfo reports it.
    Geometry g = xwininfo(*server, topLevel(*server, want[i]));
    EXPECT_EQ(r["x"], g.x);
    EXPECT_EQ(r["y"], g.y);
    EXPECT_EQ(r["w"], g.w);
    EXPECT_EQ(r["h"], g.h);
    EXPECT_GT(g.w, 200);  // the frame is larger than the client
  }

  auto record = [&](xcb_window_t w) {
    const nlohmann::json* r = recordOf(array, w);
    EXPECT_TRUE(r) << w;
    return r ? *r : nlohmann::json::object();
  };
  for (xcb_window_t w : {one.windows[0], one.windows[1], one.windows[3]}) {
    SCOPED_TRACE(w);
    nlohmann::json r = record(w);
    EXPECT_EQ(r["pid"], one.pid());
    EXPECT_EQ(r["app"], awkward);
    EXPECT_EQ(r["bundle"], awkward);
    EXPECT_EQ(r["on"], w != one.windows[3]);
  }

  nlohmann::json g = record(gone.windows[0]);
  EXPECT_NE(g["pid"], gone.pid());
  EXPECT_EQ(g["app"], "Gone");
  EXPECT_EQ(g["bundle"], "");
  EXPECT_EQ(g["on"], true);

  nlohmann::json u = record(unnamed.windows[0]);
  EXPECT_EQ(u["pid"], unnamed.pid());
  EXPECT_EQ(u["app"], "bad" + kReplacement + kReplacement + "name");
  EXPECT_EQ(u["bundle"], "");

  nlohmann::json l = record(latin.windows[0]);
  EXPECT_EQ(l["app"], "Caf\xc3\xa9");
  EXPECT_EQ(l["bundle"], "org.trelk." + kReplacement);

  nlohmann::json r = record(remote.windows[0]);
  EXPECT_EQ(r["pid"], remote.pid());
  EXPECT_EQ(r["app"], "Remote");
  EXPECT_EQ(r["bundle"], "");
}

TEST_F(WithManager, NamesAnApplicationFromItsDesktopFile) {
  char dir[] = "/tmp/trelk-desktop-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string apps = std::string(dir) + "/applications";
  ASSERT_EQ(mkdir(apps.c_str(), 0700), 0);
  std::string file = apps + "/org.trelk.Probe.desktop";
  {
    std::ofstream out(file);
    out << "[Desktop Entry]\nType=Application\nName=Trelk Probe\nName[de]=Trelk-Sonde\n"
           "Exec=true\n\n[Desktop Action New]\nName=Other\n";
  }
  Client probe(*server, {"--window", "class=ProbeClass", "pid=self", "gtk-id=org.trelk.Probe"});
  ASSERT_TRUE(probe.ready());
  ASSERT_NO_FATAL_FAILURE(waitManaged(probe.windows, {}));
  struct Case {
    const char* lang;
    const char* dataDirs;
    const char* app;
  };
  const Case cases[] = {
      {"C", dir, "Trelk Probe"},
      {"de_DE.UTF-8", dir, "Trelk-Sonde"},
      {"C", "/nonexistent", "ProbeClass"},  // no desktop file: the window class
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.dataDirs);
    nlohmann::json array = parsed(listWindows({{"DISPLAY", server->display()},
                                               {"LC_ALL", c.lang},
                                               {"XDG_DATA_HOME", "/nonexistent"},
                                               {"XDG_DATA_DIRS", c.dataDirs}}));
    const nlohmann::json* r = recordOf(array, probe.windows[0]);
    ASSERT_TRUE(r) << array.dump();
    EXPECT_EQ((*r)["app"], c.app);
    EXPECT_EQ((*r)["bundle"], "org.trelk.Probe");
  }
  unlink(file.c_str());
  rmdir(apps.c_str());
  rmdir(dir);
}

// A client the manager lists before it has set WM_STATE (openbox does so
// for a moment while it takes a window on) is still the client of its
// frame; here its WM_STATE is taken away for good.
TEST_F(WithManager, AListedClientWithoutWmStateIsStillFound) {
  Client probe(*server, {"--window", "class=Unstated", "pid=self"});
  ASSERT_TRUE(probe.ready());
  ASSERT_NO_FATAL_FAILURE(waitManaged(probe.windows, {}));
  xcb_connection_t* c = server->connection();
  const xcb_window_t w = probe.windows[0];
  ASSERT_NE(topLevel(*server, w), w);  // framed
  xcb_delete_property(c, w, atom(c, "WM_STATE"));
  server->sync();
  nlohmann::json array = parsed(listWindows({{"DISPLAY", server->display()}}));
  ASSERT_EQ(array.size(), 1u) << array.dump();
  EXPECT_EQ(array[0]["id"], w);
  EXPECT_EQ(array[0]["pid"], probe.pid());
  EXPECT_EQ(array[0]["on"], true) << array.dump();
}

// A manager may frame its clients in override-redirect windows (fluxbox
// does) and take a client on, with WM_STATE set and the frame mapped, a
// moment before it names the client in its lists: the client is then found
// inside its frame all the same. The test's own connection is the manager.
TEST(PosedManager, AClientInAnOverrideRedirectFrameIsFoundBeforeItIsListed) {
  XServer server;
  ASSERT_TRUE(server.ok());
  xcb_connection_t* c = server.connection();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto words = [&](xcb_window_t w, const char* name, const char* type, std::vector<uint32_t> v) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, name), atom(c, type), 32,
                        static_cast<uint32_t>(v.size()), v.data());
  };
  auto window = [&](xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                    uint32_t overrideRedirect) {
    xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    return id;
  };
  uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  xcb_change_window_attributes(c, server.root(), XCB_CW_EVENT_MASK, &redirect);
  xcb_window_t check = window(server.root(), -10, -10, 1, 1, 1);
  words(check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {check});
  words(server.root(), "_NET_SUPPORTING_WM_CHECK", "WINDOW", {check});
  words(server.root(), "_NET_CLIENT_LIST", "WINDOW", {});
  words(server.root(), "_NET_CLIENT_LIST_STACKING", "WINDOW", {});
  // The frame, then the client on its title bar's far side.
  xcb_window_t frame = window(server.root(), 120, 90, 300, 220, 1);
  xcb_window_t client = window(frame, 0, 20, 300, 200, 0);
  const char wmClass[] = "posed\0Posed\0";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wmClass - 1, wmClass);
  words(client, "_NET_WM_PID", "CARDINAL", {static_cast<uint32_t>(getpid())});
  words(client, "WM_STATE", "WM_STATE", {1, XCB_NONE});  // Normal
  xcb_map_window(c, client);
  xcb_map_window(c, frame);
  server.sync();

  nlohmann::json array = parsed(listWindows({{"DISPLAY", server.display()}}));
  ASSERT_EQ(array.size(), 1u) << array.dump();
  EXPECT_EQ(array[0]["id"], client);
  EXPECT_EQ(array[0]["pid"], getpid());
  EXPECT_EQ(array[0]["app"], "Posed");
  EXPECT_EQ(array[0]["x"], 120.0);
  EXPECT_EQ(array[0]["y"], 90.0);
  EXPECT_EQ(array[0]["w"], 300.0);
  EXPECT_EQ(array[0]["h"], 220.0);
  EXPECT_EQ(array[0]["on"], true);
}

TEST(WithoutManager, ListsTheRootsMappedChildren) {
  XServer server;
  ASSERT_TRUE(server.ok());
  Client client(server, {"--window", "class=Plain",  "pid=self", "geometry=300x200+40+60",
                         "--window", "class=Popup",  "pid=self", "override",
                         "--window", "class=Hidden", "pid=self", "unmapped",
                         "--window", "class=Off",    "pid=self", "geometry=100x100+2000+10",
                         "--window", "class=Dialog", "pid=self", "type=DIALOG"});
  ASSERT_TRUE(client.ready());
  nlohmann::json array = parsed(listWindows({{"DISPLAY", server.display()}}));

  std::vector<xcb_window_t> children = rootChildren(server);
  std::vector<xcb_window_t> front(children.rbegin(), children.rend());
  const xcb_window_t plain = client.windows[0], off = client.windows[3], dialog = client.windows[4];
  std::vector<xcb_window_t> want;
  for (xcb_window_t w : front) {
    if (w == plain || w == off || w == dialog) want.push_back(w);
  }
  ASSERT_EQ(array.size(), 3u) << array.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    const nlohmann::json& r = array[i];
    EXPECT_EQ(r["id"], want[i]);
    EXPECT_EQ(r["z"], std::find(front.begin(), front.end(), want[i]) - front.begin());
    EXPECT_EQ(r["pid"], client.pid());
    Geometry g = xwininfo(server, want[i]);
    EXPECT_EQ(r["x"], g.x);
    EXPECT_EQ(r["y"], g.y);
    EXPECT_EQ(r["w"], g.w);
    EXPECT_EQ(r["h"], g.h);
    EXPECT_EQ(r["on"], want[i] != off);  // outside the screen
  }
  const nlohmann::json* p = recordOf(array, plain);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["x"], 40.0);
  EXPECT_EQ((*p)["y"], 60.0);
}

// The server keeps a window's place on the root in 16 bits: a window whose
// inside starts just past 32767 wraps there to -32768, while its geometry
// still says where it is.
TEST(WithoutManager, AWindowAtTheCoordinateLimitIsWhereItsGeometrySays) {
  XServer server;
  ASSERT_TRUE(server.ok());
  Client client(server,
                {"--window", "class=Far", "pid=self", "geometry=200x40000+20+32767", "border=1"});
  ASSERT_TRUE(client.ready());
  nlohmann::json array = parsed(listWindows({{"DISPLAY", server.display()}}));
  ASSERT_EQ(array.size(), 1u) << array.dump();
  EXPECT_EQ(array[0]["x"], 20.0);
  EXPECT_EQ(array[0]["y"], 32767.0);
  EXPECT_EQ(array[0]["w"], 202.0);
  EXPECT_EQ(array[0]["h"], 40002.0);
  EXPECT_EQ(array[0]["on"], false);
}

// More top-level windows than QueryTree's 16-bit count can say, made by one
// client without a round trip each, most of them unmapped (mapping them
// one by one costs the server time in proportion to the windows there);
// the mapped ones on top, where a count that wrapped at 65 536 never looks.
// Each window's place on the root also costs the server a search of all
// the others, so a listing that asked for it took longer than its 3 s bound
// while the server answered all along. Tens of seconds under the
// sanitizers: not run there.
TEST(WithoutManager, MoreTopLevelWindowsThanA16BitCountAreAllSeen) {
#ifdef TRELK_SANITIZED
  GTEST_SKIP() << "70 000 windows: for the plain build only";
#endif
  XServer server;
  ASSERT_TRUE(server.ok());
  Client bulk(server, {"--repeat", "70000", "--window", "class=Bulk", "pid=self", "unmapped"});
  ASSERT_TRUE(bulk.ready());
  Client shown(server, {"--repeat", "5", "--window", "class=Shown", "pid=self"});
  ASSERT_TRUE(shown.ready());
  std::vector<xcb_window_t> front(shown.windows.rbegin(), shown.windows.rend());

  WindowsRun run = runWindows({{"DISPLAY", server.display()}}, 60s);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u) << run.pending;
  nlohmann::json array = nlohmann::json::parse(run.lines[0], nullptr, false);
  ASSERT_TRUE(array.is_array());
  ASSERT_EQ(array.size(), front.size()) << run.lines[0].substr(0, 400);
  for (std::size_t i = 0; i < front.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(array[i]["id"], front[i]);
    EXPECT_EQ(array[i]["z"], i);
    EXPECT_EQ(array[i]["app"], "Shown");
  }
}

// Xwayland's X clients see only the X11 windows, so a stacking from there
// would be wrong about what is in front. Of its signs, Xvfb can wear a
// RandR monitor named XWAYLAND<n>; the first one may be gone.
TEST(Xwayland, ListsNothingWhereTheXWindowsAreNotAllThereIs) {
  XServer server;
  ASSERT_TRUE(server.ok());
  Client client(server, {"--window", "class=Plain", "pid=self"});
  ASSERT_TRUE(client.ready());
  auto xrandr = [&](const std::string& args) {
    return std::system(("xrandr -display " + server.display() + " " + args).c_str());
  };
  ASSERT_EQ(parsed(listWindows({{"DISPLAY", server.display()}})).size(), 1u);
  for (std::string name : {"XWAYLAND0", "XWAYLAND1"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(xrandr("--setmonitor " + name + " 640/169x400/106+0+0 none"), 0);
    Outcome run = listWindows({{"DISPLAY", server.display()}});
    EXPECT_EQ(run.output, "[]\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(xrandr("--delmonitor " + name), 0);
    EXPECT_EQ(parsed(listWindows({{"DISPLAY", server.display()}})).size(), 1u);
  }
}

TEST(NoServer, WritesAnEmptyArray) {
  for (const char* display : {"", ":65000", "nonsense:display"}) {
    SCOPED_TRACE(display);
    Outcome run = listWindows({{"DISPLAY", display}});
    EXPECT_EQ(run.output, "[]\n");
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace e2e
