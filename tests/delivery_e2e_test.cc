// When records reach the parent, on a private Xvfb where no client but the
// tool takes pointer input, driven by an injector that only flushes its XTest
// requests and never waits for a reply: the server then has no output of
// anyone else's to send RECORD's data along with. Also floods while the parent
// stalls, with a foreign client whose output is stuck, and the tool killed in
// the middle of them: the server must lose nothing and keep answering.
#include <signal.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <optional>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xserver.h"

namespace e2e {
namespace {

// Generous for a shared machine: without a wake-up of its own the tool's
// records would wait seconds, or for ever, for unrelated traffic.
constexpr double kPromptSeconds = 0.25;

// A tool built with a sanitizer runs several times slower: an XTest flood as
// fast as the server takes it outruns its reader, and a RECORD client that
// falls behind while another client has output pending is what makes the
// server lose records or spin. The floods measure the tool as it ships.
#if defined(TRELK_SANITIZED)
constexpr bool kFloodsAreMeaningful = false;
#else
constexpr bool kFloodsAreMeaningful = true;
#endif

class Delivery : public SharedServer {
 protected:
  // Sends the requests and returns the time just before they leave.
  static double flushNow() {
    double t = monotonicNow();
    xcb_flush(server->connection());
    return t;
  }
};

void rest() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Sends the input injected so far and lets a millisecond pass: the end of
// one burst of a flood.
void endBurst(XServer& x) {
  xcb_flush(x.connection());
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

TEST_F(Delivery, EachRecordArrivesAtOnceOnABareServer) {
  Tool tool(options());
  ASSERT_TRUE(tool.readLine());
  server->move(400, 300);
  ASSERT_TRUE(tool.readLine());  // that move's record
  struct Case {
    const char* name;
    void (*inject)(XServer&);
    std::regex line;
  };
  const Case cases[] = {
      {"move", [](XServer& x) { x.moveNoSync(420, 310); },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"m","x":420\.0,"y":310\.0\})")},
      {"left press", [](XServer& x) { x.buttonNoSync(1, true); },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"d","x":420\.0,"y":310\.0\})")},
      {"left release", [](XServer& x) { x.buttonNoSync(1, false); },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"u","x":420\.0,"y":310\.0\})")},
      {"right press", [](XServer& x) { x.buttonNoSync(3, true); },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"d","x":420\.0,"y":310\.0,"b":2\})")},
      {"right release", [](XServer& x) { x.buttonNoSync(3, false); },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"u","x":420\.0,"y":310\.0,"b":2\})")},
      {"notch down",
       [](XServer& x) {
         x.buttonNoSync(5, true);
         x.buttonNoSync(5, false);
       },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"w","x":420\.0,"y":310\.0,"dy":40\.0\})")},
      {"notch up",
       [](XServer& x) {
         x.buttonNoSync(4, true);
         x.buttonNoSync(4, false);
       },
       std::regex(R"(\{"t":\d+\.\d{4},"k":"w","x":420\.0,"y":310\.0,"dy":-40\.0\})")},
  };
  std::vector<double> latencies;
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      rest();
      c.inject(*server);
      double sent = flushNow();
      std::optional<std::string> line = tool.readLine(3s);
      double latency = monotonicNow() - sent;
      ASSERT_TRUE(line) << "held back";
      EXPECT_TRUE(std::regex_match(*line, c.line)) << *line;
      EXPECT_LT(latency, kPromptSeconds) << "waited for other traffic";
      latencies.push_back(latency);
    }
  }
  std::printf("[ figures  ] bare Xvfb, flush-only injector: median %.2f ms, max %.2f ms (n=%zu)\n",
              median(latencies) * 1e3, *std::max_element(latencies.begin(), latencies.end()) * 1e3,
              latencies.size());
}

TEST_F(Delivery, MovesApartGiveOneRecordEachAsTheyHappen) {
  Tool tool(options());
  ASSERT_TRUE(tool.readLine());
  server->move(100, 100);
  ASSERT_TRUE(tool.readLine());  // that move's record
  for (int i = 1; i <= 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server->moveNoSync(100 + 30 * i, 100 + 10 * i);
    double sent = flushNow();
    std::optional<std::string> line = tool.readLine(3s);
    ASSERT_TRUE(line) << "move " << i << " held back";
    EXPECT_LT(monotonicNow() - sent, kPromptSeconds) << "move " << i;
    char want[64];
    std::snprintf(want, sizeof want, R"("k":"m","x":%d.0,"y":%d.0})", 100 + 30 * i, 100 + 10 * i);
    EXPECT_NE(line->find(want), std::string::npos) << *line;
  }
}

TEST_F(Delivery, TheLastMoveOfABurstArrivesWithoutFurtherInput) {
  Tool tool(options());
  ASSERT_TRUE(tool.readLine());
  rest();
  for (int i = 0; i < 200; ++i) server->moveNoSync(200 + i, 200);
  double sent = flushNow();
  // The throttle writes the first move at once and the newest when its
  // interval is over; nothing follows the burst to carry it out.
  std::string last;
  for (double deadline = sent + 3; monotonicNow() < deadline;) {
    std::optional<std::string> line = tool.readLine(500ms);
    if (!line) continue;
    last = *line;
    if (last.find(R"("x":399.0)") != std::string::npos) break;
  }
  EXPECT_NE(last.find(R"("k":"m","x":399.0,"y":200.0})"), std::string::npos) << last;
  EXPECT_LT(monotonicNow() - sent, kPromptSeconds + 0.05);
}

// The resource bases of the clients that hold Sync alarms: the tool's wake
// connection, here where no other client makes any. Any client can learn
// them (X-Resource) and kill such a client.
std::vector<std::uint32_t> alarmHolders(xcb_connection_t* c) {
  // The server names resource types by atoms it makes when first asked.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "SyncAlarm"), nullptr);
  xcb_atom_t alarmType = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(atom);
  std::vector<std::uint32_t> holders;
  xcb_res_query_clients_reply_t* clients =
      xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr);
  if (!clients || alarmType == XCB_ATOM_NONE) {
    std::free(clients);
    return holders;
  }
  for (auto it = xcb_res_query_clients_clients_iterator(clients); it.rem;
       xcb_res_client_next(&it)) {
    xcb_res_query_client_resources_reply_t* resources = xcb_res_query_client_resources_reply(
        c, xcb_res_query_client_resources(c, it.data->resource_base), nullptr);
    if (!resources) continue;
    for (auto r = xcb_res_query_client_resources_types_iterator(resources); r.rem;
         xcb_res_type_next(&r)) {
      if (r.data->resource_type == alarmType && r.data->count > 0) {
        holders.push_back(it.data->resource_base);
      }
    }
    std::free(resources);
  }
  std::free(clients);
  return holders;
}

// Another client kills the tool's wake connection, twice: records must stay
// prompt all the same, as the tool opens it again.
TEST_F(Delivery, AKilledWakeConnectionIsOpenedAgain) {
  Tool tool(options());
  ASSERT_TRUE(tool.readLine());
  server->move(300, 200);
  ASSERT_TRUE(tool.readLine());
  xcb_connection_t* c = server->connection();
  for (int kill = 1; kill <= 2; ++kill) {
    SCOPED_TRACE(kill);
    std::vector<std::uint32_t> holders = alarmHolders(c);
    ASSERT_EQ(holders.size(), 1u) << "the wake connection is not open";
    xcb_kill_client(c, holders[0]);
    server->sync();
    // The server has freed the killed client's alarms; the new connection
    // (which may well get the same resource base) makes its own.
    for (double deadline = monotonicNow() + 2; alarmHolders(c).size() != 1;) {
      ASSERT_LT(monotonicNow(), deadline) << "the wake connection was not opened again";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int button : {1, 3}) {
      SCOPED_TRACE(button);
      rest();
      server->buttonNoSync(button, true);
      double sent = flushNow();
      std::optional<std::string> press = tool.readLine(3s);
      EXPECT_LT(monotonicNow() - sent, kPromptSeconds) << "waited for other traffic";
      server->buttonNoSync(button, false);
      xcb_flush(c);
      std::optional<std::string> release = tool.readLine(3s);
      ASSERT_TRUE(press && release) << "held back";
      EXPECT_NE(press->find(R"("k":"d")"), std::string::npos) << *press;
      EXPECT_NE(release->find(R"("k":"u")"), std::string::npos) << *release;
    }
  }
  EXPECT_EQ(tool.readStderr(0ms), "");
}

// ---- Floods while the parent stalls ---------------------------------------

// A client that selects pointer motion on the root and never reads: once its
// socket is full, the server's output to it stays pending for good.
class StuckClient {
 public:
  explicit StuckClient(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    std::uint32_t events = XCB_EVENT_MASK_POINTER_MOTION;
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection_);
  }
  ~StuckClient() { xcb_disconnect(connection_); }
  StuckClient(const StuckClient&) = delete;
  StuckClient& operator=(const StuckClient&) = delete;

 private:
  xcb_connection_t* connection_;
};

struct Counts {
  int left = 0;
  int right = 0;
  int wheels = 0;
};

void count(const std::string& l, Counts& c) {
  if (l.find(R"("k":"w")") != std::string::npos) ++c.wheels;
  if (l.find(R"("k":"d")") == std::string::npos && l.find(R"("k":"u")") == std::string::npos)
    return;
  ++(l.find(R"("b":2)") != std::string::npos ? c.right : c.left);
}

// 4500 events: motion, with a left click, a right click or a wheel notch
// after every seventh movement, in bursts of about 26 events a millisecond
// apart (some 25 000 events a second, far beyond any mouse).
Counts flood(XServer& x) {
  Counts want;
  const int buttons[] = {1, 3, 5};
  for (int i = 0; i < 3500; ++i) {
    x.moveNoSync(20 + i % 900, 20 + (i / 900) * 40);
    if (i % 7 == 6) {
      int b = buttons[(i / 7) % 3];
      x.buttonNoSync(b, true);
      x.buttonNoSync(b, false);
      if (b == 1) want.left += 2;
      if (b == 3) want.right += 2;
      if (b == 5) want.wheels += 1;
    }
    if (i % 20 == 19) endBurst(x);
  }
  x.sync();
  return want;
}

TEST_F(Delivery, FloodWhileTheParentStallsLosesNothing) {
  if (!kFloodsAreMeaningful) GTEST_SKIP() << "a sanitized tool is too slow for a flood";
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "with a stuck client" : "alone");
    std::optional<StuckClient> foreign;
    if (stuck) foreign.emplace(server->display());
    Tool tool(options());
    ASSERT_TRUE(tool.readLine());
    // Nobody reads the tool's output while the flood comes and for two
    // seconds after.
    Counts want = flood(*server);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Counts got;
    for (double deadline = monotonicNow() + 20; monotonicNow() < deadline;) {
      std::optional<std::string> line = tool.readLine(2s);
      if (!line) break;
      count(*line, got);
      if (got.left == want.left && got.right == want.right && got.wheels == want.wheels) break;
    }
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.wheels, want.wheels);
    tool.closeStdin();
    EXPECT_EQ(tool.wait(), 0);
  }
}

// ---- The stop and the queue's bound ------------------------------------------

// One record line, as far as these tests look at it.
struct Record {
  double t = 0;
  char k = 0;
  bool right = false;  // "b":2
  double x = 0;
  double y = 0;
};

std::optional<Record> parse(const std::string& l) {
  Record r;
  char k[2] = {};
  if (std::sscanf(l.c_str(), R"({"t":%lf,"k":"%1[a-z]","x":%lf,"y":%lf)", &r.t, k, &r.x, &r.y) !=
      4) {
    return std::nullopt;
  }
  r.k = k[0];
  r.right = l.find(R"("b":2)") != std::string::npos;
  return r;
}

// The button and wheel records of the lines, in order: "d", "u", "D" and "U"
// for the right button, "w" a wheel step.
std::string buttons(const std::vector<std::string>& lines) {
  std::string keys;
  for (const std::string& l : lines) {
    std::optional<Record> r = parse(l);
    if (r && r->k != 'm' && r->k != 's') keys += r->right ? static_cast<char>(r->k - 32) : r->k;
  }
  return keys;
}

// Every line a record and "t" never back.
void expectRecords(const std::vector<std::string>& lines) {
  double last = 0;
  for (const std::string& l : lines) {
    std::optional<Record> r = parse(l);
    ASSERT_TRUE(r) << l;
    EXPECT_GE(r->t, last) << l;
    last = r->t;
  }
}

// A move and then a left click, a right click or a wheel notch down at each
// of `n` places, in bursts of 60 events a millisecond apart; the records it
// should give, as buttons() writes them.
std::string clicks(XServer& x, int n) {
  const int kinds[] = {1, 3, 5};
  std::string want;
  for (int i = 0; i < n; ++i) {
    x.moveNoSync(20 + i % 900, 20 + (i / 900) * 40);
    int b = kinds[i % 3];
    x.buttonNoSync(b, true);
    x.buttonNoSync(b, false);
    want += b == 1 ? "du" : b == 3 ? "DU" : "w";
    if (i % 20 == 19) endBurst(x);
  }
  x.sync();
  return want;
}

TEST_F(Delivery, AStopAfterAStallWritesWhatCameBeforeItOnceAndInOrder) {
  if (!kFloodsAreMeaningful) GTEST_SKIP() << "a sanitized tool is too slow for a flood";
  Tool tool(options());
  std::vector<std::string> lines;
  lines.push_back(tool.readLine().value_or(""));
  // The parent is busy while the user clicks 1500 times, then stops the
  // tool, and only then reads.
  std::string want = clicks(*server, 1500);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double closed = monotonicNow();
  tool.closeStdin();
  for (double soon = closed + 0.03; monotonicNow() < soon;) {
    if (std::optional<std::string> l = tool.readLine(5ms)) lines.push_back(*l);
  }
  // Wheel notches up after the end of the input are left out.
  for (int i = 0; i < 10; ++i) {
    server->buttonNoSync(4, true);
    server->buttonNoSync(4, false);
  }
  xcb_flush(server->connection());
  for (std::string& l : tool.readUntilEnd(10s)) lines.push_back(std::move(l));
  double ended = monotonicNow();
  EXPECT_EQ(tool.wait(), 0);
  expectRecords(lines);
  std::string got = buttons(lines);
  EXPECT_EQ(got, want) << "presses, releases and wheel steps lost, doubled or out of order";
  EXPECT_EQ(tool.pending(), "");
  EXPECT_LT(ended - closed, 3.0);
  auto steps = [](const std::string& keys) {
    return std::count_if(keys.begin(), keys.end(),
                         [](char c) { return c == 'd' || c == 'D' || c == 'w'; });
  };
  std::printf(
      "[ figures  ] stop after a 1 s stall during 1500 clicks: %td of %td presses and wheel "
      "steps, %zu lines, ended %.0f ms after the close\n",
      steps(got), steps(want), lines.size(), (ended - closed) * 1e3);
}

TEST_F(Delivery, AStopEndsSoonWhenTheParentTakesNoMore) {
  if (!kFloodsAreMeaningful) GTEST_SKIP() << "a sanitized tool is too slow for a flood";
  struct Case {
    const char* name;
    bool closeOutput;
    double limit;  // seconds from the close to the end, generous for a shared machine
  };
  const Case cases[] = {
      {"closes both pipes", true, 0.3},
      {"keeps its output open and reads no more", false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool tool(options());
    ASSERT_TRUE(tool.readLine());
    clicks(*server, 1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double closed = monotonicNow();
    if (c.closeOutput) tool.closeStdoutReader();
    tool.closeStdin();
    EXPECT_EQ(tool.wait(3s), 0);
    double took = monotonicNow() - closed;
    EXPECT_LT(took, c.limit);
    if (!c.closeOutput) {
      // What the pipe holds is whole.
      std::vector<std::string> rest = tool.readUntilEnd(2s);
      expectRecords(rest);
      EXPECT_EQ(tool.pending(), "");
    }
    std::printf("[ figures  ] stop, a parent that %s: ended %.0f ms after the close\n", c.name,
                took * 1e3);
  }
}

TEST_F(Delivery, AClickRightBeforeTheStopIsWritten) {
  // The parent closes the tool's input the moment the server has taken a
  // click (the user's click on the parent's own "stop", say), while the
  // click's records may still be on their way to the tool.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Tool tool(options());
    ASSERT_TRUE(tool.readLine());
    server->move(50 + round, 60);
    ASSERT_TRUE(tool.readLine());
    server->click(round % 2 ? 3 : 1);
    tool.closeStdin();
    EXPECT_EQ(buttons(tool.readUntilEnd(3s)), round % 2 ? "DU" : "du");
    EXPECT_EQ(tool.wait(), 0);
  }
}

TEST_F(Delivery, AtTheQueuesBoundEveryPressGetsItsReleaseAndTheNewestPositionComes) {
  if (!kFloodsAreMeaningful) GTEST_SKIP() << "a sanitized tool is too slow for a flood";
  Tool tool(options());
  std::vector<std::string> lines;
  lines.push_back(tool.readLine().value_or(""));
  // 80 000 button events and 400 moves with nobody reading: more than the
  // pipe and the tool's queue hold together.
  constexpr int kClicks = 40000;
  for (int i = 0; i < kClicks; ++i) {
    if (i % 100 == 0) server->moveNoSync(100 + i / 100, 100);
    int b = i % 2 ? 3 : 1;
    server->buttonNoSync(b, true);
    server->buttonNoSync(b, false);
    if (i % 32 == 31) endBurst(*server);
  }
  server->moveNoSync(777, 555);
  server->sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The parent reads again: the gap ends with the newest position.
  for (double deadline = monotonicNow() + 30; monotonicNow() < deadline;) {
    std::optional<std::string> l = tool.readLine(2s);
    if (!l) break;
    lines.push_back(*l);
    if (l->find(R"("x":777.0,"y":555.0)") != std::string::npos) break;
  }
  // And the next click comes where that move led.
  server->click(1);
  for (int i = 0; i < 2; ++i) lines.push_back(tool.readLine(3s).value_or(""));
  expectRecords(lines);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[lines.size() - 3].find(R"("k":"m","x":777.0,"y":555.0})"), std::string::npos)
      << lines[lines.size() - 3];
  // Each button alternates, every press has its release, and no record is
  // at a place that no move led to.
  bool down[2] = {false, false};
  double x = 0, y = 0;
  int presses = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<Record> r = parse(lines[i]);
    if (!r) continue;
    if (r->k == 'd' || r->k == 'u') {
      bool press = r->k == 'd';
      EXPECT_NE(down[r->right], press) << "line " << i << ": " << lines[i];
      down[r->right] = press;
      presses += press;
      EXPECT_TRUE(r->x == x && r->y == y) << "line " << i << " came with no move: " << lines[i];
    }
    x = r->x;
    y = r->y;
  }
  EXPECT_FALSE(down[0] || down[1]) << "a press without its release";
  EXPECT_LT(presses - 1, kClicks) << "the bound was never reached";
  std::printf("[ figures  ] bound: %d of %d clicks kept, %zu lines\n", presses - 1, kClicks,
              lines.size());
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
}

// User plus system CPU ticks the process has used.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

// A round trip on a fresh connection.
bool roundTrip(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool ok = false;
  if (!xcb_connection_has_error(c)) {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    ok = reply != nullptr;
    free(reply);
  }
  xcb_disconnect(c);
  return ok;
}

// A round trip within two seconds. Connecting waits for the server's answer
// too, so it all runs on a thread of its own, left behind, blocked, when the
// server has stopped answering.
bool serverAnswers(const std::string& display) {
  auto answered = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 yes, 2 no
  std::thread([display, answered] { answered->store(roundTrip(display) ? 1 : 2); }).detach();
  for (double deadline = monotonicNow() + 2; monotonicNow() < deadline;) {
    if (int a = answered->load()) return a == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(Delivery, KilledMidFloodWithAStuckClientLeavesTheServerWell) {
  if (!kFloodsAreMeaningful) GTEST_SKIP() << "a sanitized tool is too slow for a flood";
  // Its own server: a spinning one would take the other tests with it.
  XServer own;
  ASSERT_TRUE(own.ok());
  StuckClient foreign(own.display());
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    Tool::Options o;
    o.env["DISPLAY"] = own.display();
    Tool tool(o);
    ASSERT_TRUE(tool.readLine());
    // A flood the stalled parent does not take, about 28 000 events a second
    // in bursts of 28 (far beyond any mouse), and the tool killed while the
    // server still works through it. Nothing is sent after the kill: a
    // spinning server would not read it, and the test would hang in a write.
    // (XTest as fast as the server takes it can still make the server spin
    // on a loaded machine when a client is stuck; see the README.)
    for (int i = 0; i < 1500; ++i) {
      own.moveNoSync(10 + i % 700, 10 + (i / 700) * 30);
      if (i % 5 == 4) {
        own.buttonNoSync(1, true);
        own.buttonNoSync(1, false);
      }
      if (i % 20 == 19) endBurst(own);
    }
    xcb_flush(own.connection());
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 10));
    kill(tool.pid(), SIGKILL);
    tool.wait();
    ASSERT_TRUE(serverAnswers(own.display())) << "the server stopped answering";
  }
  // And it falls back to idle.
  long before = cpuTicks(own.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long after = cpuTicks(own.pid());
  EXPECT_LE(after - before, 10) << "the server keeps spinning";
}

}  // namespace
}  // namespace e2e
