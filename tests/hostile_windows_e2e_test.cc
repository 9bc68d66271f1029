// --windows among hostile windows on a private Xvfb: properties of any
// type, format and length (huge, mistyped, cut mid-character), process ids
// that name nothing, a stacking list of windows that have gone and of ids
// that never were, windows that come and go mid-listing, thousands of
// windows. The output must always be one valid JSON array that lists each
// window that is there once.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/process.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

// The bytes of 32-bit items, as a format-32 property holds them.
std::string words(const std::vector<std::uint32_t>& items) {
  return std::string(reinterpret_cast<const char*>(items.data()), items.size() * 4);
}

// A property as any client may set it: any name, type, format and bytes.
struct Prop {
  std::string name;
  std::string type;
  std::uint8_t format;
  std::string bytes;
};

void setProperty(xcb_connection_t* c, xcb_window_t w, const Prop& p) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, p.name), atom(c, p.type), p.format,
                      static_cast<std::uint32_t>(p.bytes.size() / (p.format / 8)), p.bytes.data());
}

// A small mapped top-level window of the connection, with the properties,
// at place `slot` of a grid (windows that overlap cost the server a redraw
// each).
xcb_window_t openWindow(xcb_connection_t* c, const std::vector<Prop>& props, int slot = 0) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  auto x = static_cast<std::int16_t>(slot % 64 * 20);
  auto y = static_cast<std::int16_t>(slot / 64 % 40 * 20);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, 16, 16, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  for (const Prop& p : props) setProperty(c, w, p);
  xcb_map_window(c, w);
  return w;
}

void syncWith(xcb_connection_t* c) {
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Runs --windows and checks what every run must give, whatever the windows
// hold: status 0 and exactly one line, one JSON array of objects that each
// have the listing's members, in order, of the right kinds.
nlohmann::ordered_json listOnce(const std::string& display, long* peakKb = nullptr) {
  WindowsRun run = runWindows({{"DISPLAY", display}}, 60s);
  EXPECT_EQ(run.status, 0);
  if (peakKb) *peakKb = run.peakMemoryKb;
  EXPECT_FALSE(run.lines.empty()) << "no whole line";
  EXPECT_LE(run.lines.size(), 1u) << "more than the one line: " << run.lines.back().substr(0, 200);
  EXPECT_EQ(run.pending, "");
  if (run.lines.empty()) return nlohmann::ordered_json::array();
  const std::string& line = run.lines[0];
  auto array = nlohmann::ordered_json::parse(line, nullptr, false);
  EXPECT_TRUE(array.is_array()) << line.substr(0, 200);
  if (!array.is_array()) return nlohmann::ordered_json::array();
  const char* const keys[] = {"id", "pid", "app", "bundle", "x", "y", "w", "h", "z", "on"};
  for (const auto& entry : array) {
    EXPECT_TRUE(entry.is_object());
    if (!entry.is_object()) continue;
    std::size_t k = 0;
    for (auto it = entry.begin(); it != entry.end(); ++it, ++k) {
      EXPECT_TRUE(k < std::size(keys) && it.key() == keys[k]) << entry.dump();
    }
    EXPECT_EQ(k, std::size(keys)) << entry.dump();
    bool kinds = entry["id"].is_number_integer() && entry["pid"].is_number_integer() &&
                 entry["app"].is_string() && entry["bundle"].is_string() &&
                 entry["x"].is_number() && entry["y"].is_number() && entry["w"].is_number() &&
                 entry["h"].is_number() && entry["z"].is_number_integer() &&
                 entry["on"].is_boolean();
    EXPECT_TRUE(kinds) << entry.dump();
  }
  return array;
}

std::vector<const nlohmann::ordered_json*> entriesOf(const nlohmann::ordered_json& array,
                                                     xcb_window_t w) {
  std::vector<const nlohmann::ordered_json*> found;
  for (const auto& e : array) {
    if (e.is_object() && e["id"] == w) found.push_back(&e);
  }
  return found;
}

// How many entries each window id has.
std::map<std::int64_t, int> idCounts(const nlohmann::ordered_json& array) {
  std::map<std::int64_t, int> counts;
  for (const auto& e : array) {
    if (e.is_object() && e["id"].is_number_integer()) ++counts[e["id"].get<std::int64_t>()];
  }
  return counts;
}

std::uint32_t pidThatHasEnded() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

TEST(HostileWindows, PropertiesOfAnyTypeFormatOrLengthGiveOneValidArray) {
  XServer server;
  ASSERT_TRUE(server.ok());
  xcb_connection_t* c = server.connection();
  const std::string megabyte(1 << 20, 'M');
  std::string euros = "a";
  euros.push_back('\0');
  while (euros.size() < (1 << 20)) euros += "\xe2\x82\xac";  // cut mid-character at any limit
  const std::uint32_t gone = pidThatHasEnded();
  const auto self = static_cast<std::int64_t>(getpid());  // what X-Resource says of our windows

  struct Case {
    const char* name;
    std::vector<Prop> props;
    std::optional<std::int64_t> pid;  // the pid the entry must have, when it matters
  };
  const std::vector<Case> cases = {
      {"pid 0", {{"_NET_WM_PID", "CARDINAL", 32, words({0})}}, self},
      {"pid of a process that has ended", {{"_NET_WM_PID", "CARDINAL", 32, words({gone})}}, gone},
      {"pid past 2^31", {{"_NET_WM_PID", "CARDINAL", 32, words({0x80000000u})}}, self},
      {"pid as text", {{"_NET_WM_PID", "STRING", 8, "1234"}}, self},
      {"pid of format 16", {{"_NET_WM_PID", "CARDINAL", 16, std::string("\1\0\2\0", 4)}}, self},
      {"pid with no items", {{"_NET_WM_PID", "CARDINAL", 32, ""}}, self},
      {"pid with a thousand items",
       {{"_NET_WM_PID", "CARDINAL", 32, words(std::vector<std::uint32_t>(1000, 7))}},
       {}},
      {"class of a megabyte", {{"WM_CLASS", "STRING", 8, megabyte}}, self},
      {"UTF-8 class of a megabyte", {{"WM_CLASS", "UTF8_STRING", 8, euros}}, self},
      {"class as atoms", {{"WM_CLASS", "ATOM", 32, words({1, 2, 3})}}, self},
      {"class of format 16", {{"WM_CLASS", "STRING", 16, "ab\0\0cd\0\0"}}, self},
      {"class of NULs", {{"WM_CLASS", "STRING", 8, std::string(3, '\0')}}, self},
      {"class of control bytes",
       {{"WM_CLASS", "STRING", 8, std::string("i\0\x01\x1f\"\\\n\x7f\xff\0", 11)}},
       self},
      {"titles of a megabyte",
       {{"WM_NAME", "STRING", 8, megabyte}, {"_NET_WM_NAME", "UTF8_STRING", 8, megabyte}},
       self},
      {"type of unknown atoms",
       {{"_NET_WM_WINDOW_TYPE", "ATOM", 32, words({0, 0xffffffffu, 12345})}},
       self},
      {"type as text", {{"_NET_WM_WINDOW_TYPE", "STRING", 8, "_NET_WM_WINDOW_TYPE_DOCK"}}, self},
      {"type list of a thousand",
       {{"_NET_WM_WINDOW_TYPE", "ATOM", 32, words(std::vector<std::uint32_t>(1000, 1))}},
       self},
      {"state of format 8", {{"_NET_WM_STATE", "ATOM", 8, "\xff\xff\xff"}}, self},
      {"frame extents too short", {{"_NET_FRAME_EXTENTS", "CARDINAL", 32, words({1, 2})}}, self},
      {"frame extents at the maximum",
       {{"_NET_FRAME_EXTENTS", "CARDINAL", 32, words({~0u, ~0u, ~0u, ~0u})}},
       self},
      {"client shadow larger than the window",
       {{"_GTK_FRAME_EXTENTS", "CARDINAL", 32, words({~0u, ~0u, ~0u, ~0u})}},
       self},
      {"transient for the root, as text", {{"WM_TRANSIENT_FOR", "STRING", 8, "root"}}, self},
      {"desktop out of range", {{"_NET_WM_DESKTOP", "CARDINAL", 32, words({0xfffffffeu})}}, self},
      {"machine of a megabyte", {{"WM_CLIENT_MACHINE", "STRING", 8, megabyte}}, self},
      {"machine of bad bytes", {{"WM_CLIENT_MACHINE", "UTF8_STRING", 8, "\xff\xfe"}}, self},
      {"application id that is a path",
       {{"_GTK_APPLICATION_ID", "UTF8_STRING", 8, "../../../../etc/passwd"}},
       self},
      {"application id of a megabyte", {{"_GTK_APPLICATION_ID", "UTF8_STRING", 8, megabyte}}, self},
      {"desktop file that is not one",
       {{"_KDE_NET_WM_DESKTOP_FILE", "STRING", 8, "/etc/passwd"}},
       self},
  };
  std::vector<xcb_window_t> windows;
  for (const Case& k : cases)
    windows.push_back(openWindow(c, k.props, static_cast<int>(windows.size())));
  // Everything at once on one more window.
  std::vector<Prop> all;
  for (const Case& k : cases) all.insert(all.end(), k.props.begin(), k.props.end());
  xcb_window_t everything = openWindow(c, all, static_cast<int>(windows.size()));
  syncWith(c);

  nlohmann::ordered_json array = listOnce(server.display());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto found = entriesOf(array, windows[i]);
    ASSERT_EQ(found.size(), 1u);
    if (cases[i].pid) {
      EXPECT_EQ((*found[0])["pid"], *cases[i].pid);
    }
    if (cases[i].pid == gone) {
      EXPECT_EQ((*found[0])["app"], "");
    }
    EXPECT_LE((*found[0])["app"].get<std::string>().size(), 16384u);
  }
  EXPECT_EQ(entriesOf(array, everything).size(), 1u);
}

// A window manager as a hostile client can pose: it names itself on the
// root, and its stacking list holds windows that have gone, ids that never
// were, the root, its own check window, and one real window hundreds of
// thousands of times among hundreds of thousands of ids of nothing.
TEST(HostileWindows, ListedWindowsThatAreGoneAreLeftOut) {
  XServer server;
  ASSERT_TRUE(server.ok());
  xcb_connection_t* c = server.connection();
  xcb_window_t check = openWindow(c, {});
  setProperty(c, check, {"_NET_SUPPORTING_WM_CHECK", "WINDOW", 32, words({check})});
  setProperty(c, server.root(), {"_NET_SUPPORTING_WM_CHECK", "WINDOW", 32, words({check})});
  xcb_window_t real = openWindow(c, {{"WM_CLASS", "STRING", 8, std::string("real\0Real\0", 10)}});
  std::vector<std::uint32_t> stacking = {0, 0x7fffffffu, server.root(), check, real};
  std::vector<xcb_window_t> destroyed;
  for (int i = 0; i < 50; ++i) {
    xcb_window_t w = openWindow(c, {{"_NET_WM_PID", "CARDINAL", 32, words({1})}});
    destroyed.push_back(w);
    stacking.push_back(w);
  }
  for (std::uint32_t i = 0; i < 200000; ++i) {
    stacking.push_back(0x3f000000u + i);
    stacking.push_back(real);
  }
  setProperty(c, server.root(), {"_NET_CLIENT_LIST_STACKING", "WINDOW", 32, words(stacking)});
  for (xcb_window_t w : destroyed) xcb_destroy_window(c, w);
  syncWith(c);

  double start = monotonicNow();
  long peakKb = 0;
  nlohmann::ordered_json array = listOnce(server.display(), &peakKb);
  std::printf("[ figures  ] a stacking list of %zu ids: %.3f s, peak resident memory %ld kB\n",
              stacking.size(), monotonicNow() - start, peakKb);
  EXPECT_EQ(entriesOf(array, real).size(), 1u) << "a window counts once";
  for (xcb_window_t w : destroyed) EXPECT_EQ(entriesOf(array, w).size(), 0u);
  // Questions about every listed id at once would hold every answer: some
  // hundreds of megabytes here, gigabytes for the longest list a client can
  // write.
  if (kMemoryIsMeaningful) {
    EXPECT_LT(peakKb, 64 * 1024);
  }
}

TEST(HostileWindows, WindowsComingAndGoingMidListing) {
  XServer server;
  ASSERT_TRUE(server.ok());
  // A second client opens, changes and destroys windows as fast as it can
  // while the listing runs, so that windows go between the list and the
  // questions about them.
  std::atomic<bool> stop{false};
  std::atomic<int> churned{0};
  std::thread churn([&] {
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    std::vector<xcb_window_t> open;
    for (int i = 0; !stop; ++i) {
      open.push_back(openWindow(c,
                                {{"WM_CLASS", "STRING", 8, std::string("c\0C\0", 4)},
                                 {"_NET_WM_PID", "CARDINAL", 32, words({1})}},
                                i));
      if (open.size() > 40) {
        xcb_destroy_window(c, open.front());
        open.erase(open.begin());
      }
      if (i % 20 == 0) syncWith(c);
      ++churned;
    }
    xcb_disconnect(c);
  });
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    listOnce(server.display());
  }
  stop = true;
  churn.join();
  EXPECT_GT(churned, 100) << "the windows did not come and go";
}

TEST(HostileWindows, ThousandsOfWindowsAreAllListed) {
  XServer server;
  ASSERT_TRUE(server.ok());
  xcb_connection_t* c = server.connection();
  constexpr int kWindows = 5000;
  std::vector<xcb_window_t> windows;
  for (int i = 0; i < kWindows; ++i) {
    std::string klass = "w" + std::to_string(i) + '\0' + "Many\xff" + std::to_string(i) + '\0';
    windows.push_back(openWindow(c, {{"WM_CLASS", "STRING", 8, klass}}, i));
  }
  syncWith(c);
  double start = monotonicNow();
  nlohmann::ordered_json array = listOnce(server.display());
  std::printf("[ figures  ] %d windows listed in %.3f s\n", kWindows, monotonicNow() - start);
  EXPECT_EQ(array.size(), static_cast<std::size_t>(kWindows));
  std::map<std::int64_t, int> counts = idCounts(array);
  int missing = 0;
  for (xcb_window_t w : windows) missing += counts[w] == 1 ? 0 : 1;
  EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace e2e
