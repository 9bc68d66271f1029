// --windows with real applications from Debian packages (xterm, xclock,
// qterminal, a zenity dialog) under window managers of every kind the tool
// meets: openbox, i3 (no frame extents), fluxbox (a stacking list that stays
// stale on raise), xfwm4 compositing, metacity (frame windows larger than
// what it draws), twm (no EWMH at all), awesome (extents larger than its
// frame windows) and none. One
// server per manager; each record is checked against what the server and
// the manager say: the client window, its process, its frame, the on-screen
// flag, the names from desktop files, the order after a raise, a shaded
// window. Each case gives its manager and applications a session bus of its
// own, whatever the machine has.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/xserver.h"

namespace e2e {
namespace {

// ---- The server's own word -----------------------------------------------

bool hasProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  auto cookie = xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
  xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
  bool there = r && r->type != XCB_NONE;
  free(r);
  return there;
}

struct Tree {
  xcb_window_t parent = XCB_NONE;
  std::vector<xcb_window_t> children;  // bottom to top
};

Tree tree(xcb_connection_t* c, xcb_window_t w) {
  Tree t;
  xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
  if (!r) return t;
  t.parent = r->parent;
  xcb_window_t* k = xcb_query_tree_children(r);
  t.children.assign(k, k + xcb_query_tree_children_length(r));
  free(r);
  return t;
}

// A window as the server has it: its outer corner relative to its parent,
// its inside corner on the root, its size and border, its map state.
struct Geometry {
  int x = 0, y = 0, rootX = 0, rootY = 0, w = 0, h = 0, border = 0;
  bool viewable = false;
  bool ok = false;
};

Geometry geometry(const XServer& server, xcb_window_t w) {
  xcb_connection_t* c = server.connection();
  Geometry g;
  auto gc = xcb_get_geometry(c, w);
  auto tc = xcb_translate_coordinates(c, w, server.root(), 0, 0);
  auto ac = xcb_get_window_attributes(c, w);
  xcb_get_geometry_reply_t* gr = xcb_get_geometry_reply(c, gc, nullptr);
  xcb_translate_coordinates_reply_t* tr = xcb_translate_coordinates_reply(c, tc, nullptr);
  xcb_get_window_attributes_reply_t* ar = xcb_get_window_attributes_reply(c, ac, nullptr);
  if (gr && tr && ar) {
    g = {gr->x,     gr->y,      tr->dst_x,        tr->dst_y,
         gr->width, gr->height, gr->border_width, ar->map_state == XCB_MAP_STATE_VIEWABLE,
         true};
  }
  free(gr);
  free(tr);
  free(ar);
  return g;
}

xcb_window_t topLevel(const XServer& server, xcb_window_t w) {
  for (;;) {
    Tree t = tree(server.connection(), w);
    if (t.parent == server.root() || t.parent == XCB_NONE) return w;
    w = t.parent;
  }
}

// Every window below `w`, depth first.
void allWindows(xcb_connection_t* c, xcb_window_t w, std::vector<xcb_window_t>& out) {
  for (xcb_window_t child : tree(c, w).children) {
    out.push_back(child);
    allWindows(c, child, out);
  }
}

struct Rect {
  double x, y, w, h;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}

// ---- Processes -------------------------------------------------------------

// Starts argv with `add` in its environment and its standard streams on
// /dev/null.
pid_t launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& add) {
  return spawn({argv, environment(add)});
}

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  pid_t pid = launch(argv, env);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string temporaryFolder() {
  char dir[] = "/tmp/trelk-managers-XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// ---- The applications --------------------------------------------------------

struct Application {
  const char* name;
  std::vector<std::string> command;
  const char* app;  // as the fixture desktop files name it
  const char* bundle;
};

// The names come from the fixture desktop files below: xterm's by its
// StartupWMClass (over a file named after its lower-cased class),
// qterminal's from a file named after its class, zenity's from one named
// after its class lower-cased; xclock has none and keeps its class.
const Application kApplications[] = {
    {"xterm", {"xterm", "-geometry", "30x8+60+60"}, "Fixture XTerm", "trelk-fixture-xterm"},
    {"xclock", {"xclock", "-geometry", "120x120+420+80"}, "XClock", "XClock"},
    {"qterminal", {"qterminal"}, "Fixture QTerminal", "qterminal"},
    {"zenity", {"zenity", "--info", "--text=trelk"}, "Fixture Dialogs", "zenity"},
};

void writeDesktopFiles(const std::string& dataHome) {
  std::string apps = dataHome + "/applications";
  mkdir(apps.c_str(), 0700);
  writeFile(apps + "/trelk-fixture-xterm.desktop",
            "[Desktop Entry]\nType=Application\nName=Fixture XTerm\nExec=xterm\n"
            "StartupWMClass=XTerm\n");
  writeFile(apps + "/xterm.desktop", "[Desktop Entry]\nType=Application\nName=Not This One\n");
  writeFile(apps + "/qterminal.desktop",
            "[Desktop Entry]\nType=Application\nName=Fixture QTerminal\nExec=qterminal\n");
  writeFile(apps + "/zenity.desktop",
            "[Desktop Entry]\nType=Application\nName=Fixture Dialogs\nExec=zenity\n");
}

// ---- Managers ------------------------------------------------------------------

struct Manager {
  const char* name;
  std::vector<std::string> command;  // empty: no window manager
  bool ewmh;                         // names a check window; wmctrl talks to it
  bool raises;                       // an activated window comes to the top
  bool shades;                       // the test shades a window through it
};

const Manager kManagers[] = {
    {"openbox", {"openbox"}, true, true, true},
    {"i3", {"i3", "-c", "@config"}, true, false, false},
    {"fluxbox", {"fluxbox"}, true, true, false},
    {"xfwm4", {"xfwm4", "--compositor=on"}, true, true, true},
    {"metacity", {"metacity"}, true, true, true},
    {"twm", {"twm"}, false, false, false},
    {"awesome", {"awesome"}, true, true, false},
    {"none", {}, false, true, false},
};

class RealApplications : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(bus_.ok());
    c_ = server_.connection();
    home_ = temporaryFolder();
    dataHome_ = temporaryFolder();
    ASSERT_FALSE(home_.empty() || dataHome_.empty());
    writeDesktopFiles(dataHome_);
    // twm would otherwise wait for the user to place a window that asks for
    // no place, with the server grabbed.
    writeFile(home_ + "/.twmrc", "RandomPlacement\nNoGrabServer\n");
    const Manager& m = GetParam();
    if (!m.command.empty()) {
      std::vector<std::string> command = m.command;
      for (std::string& arg : command) {
        if (arg == "@config") {
          arg = home_ + "/i3.config";
          writeFile(arg, "# i3 config file (v4)\nfont pango:monospace 8\n");
        }
      }
      ASSERT_TRUE(server_.startWindowManager(
          command, m.ewmh ? XServer::namesCheckWindow : XServer::redirectsRoot,
          {{"HOME", home_}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}))
          << m.name << " did not start; its standard error:\n"
          << server_.windowManagerErrors();
      ASSERT_NO_FATAL_FAILURE(waitUntilManagerTakesWindows());
    }
    for (const Application& a : kApplications) {
      pids_.push_back(launch(a.command, {{"DISPLAY", server_.display()},
                                         {"HOME", home_},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"NO_AT_BRIDGE", "1"},
                                         {"LC_ALL", "C"}}));
    }
  }

  void TearDown() override {
    for (pid_t p : pids_) killProcess(p);
    if (!home_.empty()) run({"rm", "-rf", home_, dataHome_}, {});
  }

  bool managed() const { return !GetParam().command.empty(); }

  // A manager may drop windows mapped while it starts: a probe window is
  // mapped until the manager takes one (gives it WM_STATE).
  void waitUntilManagerTakesWindows() {
    xcb_atom_t wmState = atom(c_, "WM_STATE");
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    double deadline = monotonicNow() + 20;
    while (monotonicNow() < deadline) {
      xcb_window_t w = xcb_generate_id(c_);
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, server_.root(), 0, 0, 50, 50, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
      xcb_map_window(c_, w);
      bool taken = false;
      for (double until = monotonicNow() + 1; !taken && monotonicNow() < until;) {
        taken = !cardinals(c_, w, wmState).empty();
        if (!taken) std::this_thread::sleep_for(10ms);  // waiting for another process
      }
      xcb_destroy_window(c_, w);
      server_.sync();
      if (taken) return;
    }
    FAIL() << GetParam().name << " never took a window";
  }

  nlohmann::json list() {
    WindowsRun run = runWindows({{"DISPLAY", server_.display()},
                                 {"XDG_DATA_HOME", dataHome_},
                                 {"XDG_DATA_DIRS", "/nonexistent"},
                                 {"LC_ALL", "C"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.pending, "");
    if (run.lines.size() != 1) return nlohmann::json::array();
    nlohmann::json array = nlohmann::json::parse(run.lines[0], nullptr, false);
    EXPECT_TRUE(array.is_array()) << run.lines[0];
    return array.is_array() ? array : nlohmann::json::array();
  }

  // What one application's window is, as the server and manager say it.
  struct Seen {
    xcb_window_t client = XCB_NONE;
    xcb_window_t top = XCB_NONE;
    long z = -1;  // the place of its top-level window, front first
    Rect frame{};
    bool shaded = false;
  };

  // The client window of each application: under a manager the window with
  // WM_STATE (not withdrawn) whose _NET_WM_PID is the application's; without one its
  // mapped top-level window with a WM_CLASS. Then its frame as drawn: with
  // _NET_FRAME_EXTENTS the client widened by them, cut to the frame window
  // that holds it; under a manager without them the top-level frame window,
  // border included; else the client with its border. The shadow a client
  // draws around itself (_GTK_FRAME_EXTENTS: a GTK 4 dialog under a
  // compositing manager) is see-through, so it is not part of the client
  // there. Nothing while a window is not there yet, or is Normal but not yet
  // shown (awesome publishes a client's extents before it maps and sizes the
  // frame).
  std::optional<std::vector<Seen>> seen() {
    xcb_atom_t wmState = atom(c_, "WM_STATE"), pidAtom = atom(c_, "_NET_WM_PID");
    xcb_atom_t extentsAtom = atom(c_, "_NET_FRAME_EXTENTS"), stateAtom = atom(c_, "_NET_WM_STATE");
    xcb_atom_t shadedAtom = atom(c_, "_NET_WM_STATE_SHADED");
    xcb_atom_t shadowAtom = atom(c_, "_GTK_FRAME_EXTENTS");
    std::vector<xcb_window_t> everything;
    if (managed()) {
      allWindows(c_, server_.root(), everything);
    } else {
      everything = tree(c_, server_.root()).children;
    }
    std::vector<xcb_window_t> children = tree(c_, server_.root()).children;
    std::vector<Seen> out;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      pid_t pid = pids_[i];
      std::optional<Seen> found;
      for (xcb_window_t w : everything) {
        std::vector<uint32_t> p = cardinals(c_, w, pidAtom);
        if (p.empty() || p[0] != static_cast<uint32_t>(pid)) continue;
        Geometry g = geometry(server_, w);
        std::vector<uint32_t> state;
        if (managed()) {
          state = cardinals(c_, w, wmState);
          // Normal, or Iconic as openbox makes a shaded window.
          if (state.empty() || (state[0] != 1 && state[0] != 3)) continue;
        } else if (!g.viewable || !hasProperty(c_, w, XCB_ATOM_WM_CLASS)) {
          continue;
        }
        if (found) {
          why_ = std::string("two windows of ") + kApplications[i].name;
          return std::nullopt;  // the test knows no answer
        }
        Seen s;
        s.client = w;
        s.top = topLevel(server_, w);
        s.z = static_cast<long>(children.size()) - 1 -
              (std::find(children.begin(), children.end(), s.top) - children.begin());
        std::vector<uint32_t> e = cardinals(c_, w, extentsAtom);
        std::vector<uint32_t> states = cardinals(c_, w, stateAtom);
        s.shaded = std::count(states.begin(), states.end(), shadedAtom) > 0;
        if (managed() && state[0] == 1 && !s.shaded && !g.viewable) {
          why_ = std::string(kApplications[i].name) + " is not shown yet";
          return std::nullopt;
        }
        double b = g.border;
        std::vector<uint32_t> shadow = cardinals(c_, w, shadowAtom);
        if (shadow.size() == 4) {  // left, right, top, bottom
          g.rootX += shadow[0];
          g.rootY += shadow[2];
          g.w -= shadow[0] + shadow[1];
          g.h -= shadow[2] + shadow[3];
        }
        if (GetParam().ewmh && e.size() == 4) {
          s.frame = {g.rootX - b - e[0], g.rootY - b - e[2], g.w + 2 * b + e[0] + e[1],
                     g.h + 2 * b + e[2] + e[3]};
          if (s.top != w) {
            Geometry f = geometry(server_, s.top);
            double left = std::max<double>(s.frame.x, f.x), top = std::max<double>(s.frame.y, f.y);
            double right = std::min(s.frame.x + s.frame.w, f.x + f.w + 2.0 * f.border);
            double bottom = std::min(s.frame.y + s.frame.h, f.y + f.h + 2.0 * f.border);
            s.frame = {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
          }
        } else if (s.top != w) {
          Geometry f = geometry(server_, s.top);
          s.frame = {double(f.x), double(f.y), f.w + 2.0 * f.border, f.h + 2.0 * f.border};
        } else {
          s.frame = {g.rootX - b, g.rootY - b, g.w + 2 * b, g.h + 2 * b};
        }
        if (!g.ok) return std::nullopt;
        found = s;
      }
      if (!found) {
        why_ = std::string("no window of ") + kApplications[i].name + " yet";
        return std::nullopt;
      }
      out.push_back(*found);
    }
    return out;
  }

  // The listing, and the server's word before and after it, once the two
  // agree: the manager has finished placing the windows.
  std::pair<nlohmann::json, std::vector<Seen>> settled() {
    double deadline = monotonicNow() + 30;
    for (;;) {
      auto before = seen();
      nlohmann::json array = before ? list() : nlohmann::json::array();
      auto after = seen();
      auto same = [](const std::vector<Seen>& a, const std::vector<Seen>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (a[i].client != b[i].client || a[i].z != b[i].z || !(a[i].frame == b[i].frame)) {
            return false;
          }
        }
        return true;
      };
      if (before && after && same(*before, *after)) return {array, *after};
      if (before && after) why_ = "the windows moved during the listing";
      if (monotonicNow() > deadline) {
        ADD_FAILURE() << "the applications' windows did not settle under " << GetParam().name
                      << ": " << why_ << "; the last listing: " << array.dump();
        return {nlohmann::json::array(), {}};
      }
      std::this_thread::sleep_for(50ms);  // waiting for other processes
    }
  }

  // Every record against the server: the client window with WM_STATE (never
  // a frame), the order of the top-level windows, and each application's
  // id, pid, frame, on-screen flag and names.
  void checkAgainstServer(const nlohmann::json& array, const std::vector<Seen>& seen) {
    xcb_atom_t wmState = atom(c_, "WM_STATE");
    long lastZ = -1;
    for (const auto& r : array) {
      EXPECT_GT(r["z"].get<long>(), lastZ) << r.dump();
      lastZ = r["z"].get<long>();
      if (managed()) {
        EXPECT_FALSE(cardinals(c_, r["id"].get<xcb_window_t>(), wmState).empty())
            << "not a client window: " << r.dump();
      }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const Application& a = kApplications[i];
      SCOPED_TRACE(a.name);
      const nlohmann::json* record = nullptr;
      for (const auto& r : array) {
        if (r["id"] == seen[i].client) record = &r;
      }
      ASSERT_TRUE(record) << "no record of window " << seen[i].client << " in " << array.dump();
      const nlohmann::json& r = *record;
      EXPECT_EQ(r["pid"], pids_[i]);
      EXPECT_EQ(r["z"], seen[i].z);
      Rect got{r["x"], r["y"], r["w"], r["h"]};
      EXPECT_EQ(got, seen[i].frame);
      EXPECT_EQ(r["on"], true);
      EXPECT_EQ(r["app"], a.app);
      EXPECT_EQ(r["bundle"], a.bundle);
    }
  }

  // Raises the window: through the manager, or straight on the server when
  // there is none.
  void raise(const Seen& s) {
    if (managed()) {
      EXPECT_EQ(
          run({"wmctrl", "-i", "-a", std::to_string(s.client)}, {{"DISPLAY", server_.display()}}),
          0);
    } else {
      uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c_, s.top, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      server_.sync();
    }
  }

  SessionBus bus_;  // outlives the manager and the applications
  XServer server_;
  xcb_connection_t* c_ = nullptr;
  std::string home_, dataHome_;
  std::vector<pid_t> pids_;
  std::string why_;  // why the windows are not settled yet
};

void PrintTo(const Manager& m, std::ostream* os) { *os << m.name; }

TEST_P(RealApplications, ListsEachClientAsTheServerAndManagerSeeIt) {
  auto [array, seen] = settled();
  ASSERT_EQ(seen.size(), std::size(kApplications));
  checkAgainstServer(array, seen);
  if (HasFatalFailure()) return;

  if (GetParam().raises) {
    SCOPED_TRACE("after a raise");
    // The bottom-most of the applications comes forward, past some other.
    std::size_t lowest = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].z > seen[lowest].z) lowest = i;
    }
    raise(seen[lowest]);
    double deadline = monotonicNow() + 10;
    for (;;) {
      auto now = this->seen();
      bool forward = now && std::any_of(now->begin(), now->end(),
                                        [&](const Seen& s) { return s.z > (*now)[lowest].z; });
      if (forward) break;
      ASSERT_LT(monotonicNow(), deadline) << kApplications[lowest].name << " was not raised";
      std::this_thread::sleep_for(20ms);  // waiting for the manager
    }
    std::tie(array, seen) = settled();
    checkAgainstServer(array, seen);
    // The raised window came forward in the listing too. (Whether it stays
    // the frontmost is the manager's business: fluxbox may lift a dialog
    // over it again.)
    long raisedZ = -1, behind = 0;
    for (const auto& r : array) {
      if (r["id"] == seen[lowest].client) raisedZ = r["z"];
    }
    for (const Seen& s : seen) behind += s.z > raisedZ;
    EXPECT_GT(behind, 0) << array.dump();
  }

  if (GetParam().shades) {
    SCOPED_TRACE("shaded");
    const Seen& xterm = seen[0];
    Geometry before = geometry(server_, xterm.top);
    ASSERT_EQ(run({"wmctrl", "-i", "-r", std::to_string(xterm.client), "-b", "add,shaded"},
                  {{"DISPLAY", server_.display()}}),
              0);
    double deadline = monotonicNow() + 10;
    for (;;) {
      auto now = this->seen();
      if (now && (*now)[0].shaded && geometry(server_, xterm.top).h < before.h) break;
      ASSERT_LT(monotonicNow(), deadline) << "xterm was not shaded";
      std::this_thread::sleep_for(20ms);  // waiting for the manager
    }
    std::tie(array, seen) = settled();
    const nlohmann::json* record = nullptr;
    for (const auto& r : array) {
      if (r["id"] == seen[0].client) record = &r;
    }
    ASSERT_TRUE(record) << array.dump();
    // The title bar the frame has shrunk to: the decorations alone (the
    // extents), cut at the bottom of the frame window (openbox's ends there,
    // metacity's reaches further, past what it draws).
    Geometry frame = geometry(server_, seen[0].top);
    std::vector<uint32_t> e = cardinals(c_, seen[0].client, atom(c_, "_NET_FRAME_EXTENTS"));
    ASSERT_EQ(e.size(), 4u);
    double frameBottom = frame.y + frame.h + 2.0 * frame.border;
    EXPECT_EQ((*record)["y"], seen[0].frame.y);
    EXPECT_EQ((*record)["h"], std::min(frameBottom - seen[0].frame.y, double(e[2] + e[3])));
    EXPECT_LT((*record)["h"], 40);
    EXPECT_EQ((*record)["on"], true);
  }
}

std::string managerName(const ::testing::TestParamInfo<Manager>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Managers, RealApplications, ::testing::ValuesIn(kManagers), managerName);

const Manager& managerNamed(std::string_view name) {
  for (const Manager& m : kManagers) {
    if (m.name == name) return m;
  }
  std::abort();  // a test names a manager the table lacks
}

const nlohmann::json* recordOf(const nlohmann::json& array, xcb_window_t client) {
  for (const auto& r : array) {
    if (r["id"] == client) return &r;
  }
  return nullptr;
}

// Cases that one manager shows, each run under that manager with the same
// applications.
class FullScreen : public RealApplications {};

class Minimised : public RealApplications {
 protected:
  // Waits until the client's WM_STATE holds `state`.
  void waitForState(xcb_window_t client, std::uint32_t state) {
    xcb_atom_t wmState = atom(c_, "WM_STATE");
    double deadline = monotonicNow() + 10;
    for (;;) {
      std::vector<uint32_t> now = cardinals(c_, client, wmState);
      if (!now.empty() && now[0] == state) return;
      ASSERT_LT(monotonicNow(), deadline) << "WM_STATE never became " << state;
      std::this_thread::sleep_for(20ms);  // waiting for the manager
    }
  }
};

// awesome 4.3 keeps a title bar's _NET_FRAME_EXTENTS on a full-screen client
// whose frame window covers exactly the screen; nothing is drawn past that
// window, so the record is the screen.
TEST_P(FullScreen, ClientIsTheScreen) {
  auto [array, seen] = settled();
  ASSERT_EQ(seen.size(), std::size(kApplications));
  const Seen& xterm = seen[0];
  ASSERT_EQ(run({"wmctrl", "-i", "-r", std::to_string(xterm.client), "-b", "add,fullscreen"},
                {{"DISPLAY", server_.display()}}),
            0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  const Rect whole{0, 0, double(screen->width_in_pixels), double(screen->height_in_pixels)};
  double deadline = monotonicNow() + 10;
  for (;;) {
    Geometry g = geometry(server_, xterm.client);
    if (g.ok && g.rootX == 0 && g.rootY == 0 && Rect{0, 0, double(g.w), double(g.h)} == whole)
      break;
    ASSERT_LT(monotonicNow(), deadline) << "xterm did not go full screen";
    std::this_thread::sleep_for(20ms);  // waiting for the manager
  }
  std::tie(array, seen) = settled();
  const nlohmann::json* r = recordOf(array, seen[0].client);
  ASSERT_TRUE(r) << array.dump();
  EXPECT_EQ((Rect{(*r)["x"], (*r)["y"], (*r)["w"], (*r)["h"]}), whole) << r->dump();
  EXPECT_EQ((*r)["on"], true);
}

// twm (reparenting, no EWMH) keeps a minimised client in its unmapped frame
// with WM_STATE Iconic: listed, not on screen. Its own icon manager, a
// Withdrawn client in a frame of its own, is not listed.
TEST_P(Minimised, ClientIsListedOffScreen) {
  auto [array, seen] = settled();
  ASSERT_EQ(seen.size(), std::size(kApplications));
  const xcb_window_t client = seen[0].client;
  // What XIconifyWindow sends: WM_CHANGE_STATE to the root, IconicState.
  xcb_client_message_event_t iconify{};
  iconify.response_type = XCB_CLIENT_MESSAGE;
  iconify.format = 32;
  iconify.window = client;
  iconify.type = atom(c_, "WM_CHANGE_STATE");
  iconify.data.data32[0] = 3;  // IconicState
  xcb_send_event(c_, 0, server_.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&iconify));
  server_.sync();
  ASSERT_NO_FATAL_FAILURE(waitForState(client, 3));
  std::tie(array, seen) = settled();
  ASSERT_EQ(seen.size(), std::size(kApplications));
  const nlohmann::json* r = recordOf(array, client);
  ASSERT_TRUE(r) << "the minimised xterm is not listed: " << array.dump();
  EXPECT_EQ((*r)["on"], false);
  EXPECT_EQ((*r)["pid"], pids_[0]);
  EXPECT_EQ((*r)["z"], seen[0].z);
  EXPECT_EQ((Rect{(*r)["x"], (*r)["y"], (*r)["w"], (*r)["h"]}), seen[0].frame);
  EXPECT_EQ((*r)["app"], kApplications[0].app);
  xcb_atom_t wmState = atom(c_, "WM_STATE");
  for (const auto& record : array) {
    std::vector<uint32_t> state = cardinals(c_, record["id"].get<xcb_window_t>(), wmState);
    EXPECT_TRUE(!state.empty() && state[0] != 0) << "not a managed client: " << record.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, FullScreen, ::testing::Values(managerNamed("awesome")),
                         managerName);
INSTANTIATE_TEST_SUITE_P(Managers, Minimised, ::testing::Values(managerNamed("twm")), managerName);

}  // namespace
}  // namespace e2e
