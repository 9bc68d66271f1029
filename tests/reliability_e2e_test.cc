// Faults around the recorder, on private Xvfb servers: a parent that dies, an
// X server that dies, freezes or breaks the connection, standard input that
// is closed, floods or is in non-blocking mode, a reader that stalls or goes,
// and a storm of input. Every line that comes out must be one whole record,
// in order. And for --windows a server that stops answering, and hostile
// windows: huge, mistyped and vanishing properties, process ids that name
// nothing, windows that go mid-listing, thousands of windows; the output
// must always be one valid JSON array.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/xserver.h"

extern char** environ;

namespace e2e {
namespace {

const char kNoMonitor[] = "trelk-mouse: the system gave no monitor\n";

// ---- The record formats, exactly -----------------------------------------

const std::regex kStartRecord(
    R"re(\{"t":0,"k":"s","x":-?\d+\.\d,"y":-?\d+\.\d,"epoch":\d+\.\d{4}\})re");
const std::regex kButtonRecord(
    R"re(\{"t":(\d+\.\d{4}),"k":"([du])","x":-?\d+\.\d,"y":-?\d+\.\d(,"b":2)?\})re");
const std::regex kMoveRecord(R"re(\{"t":(\d+\.\d{4}),"k":"m","x":-?\d+\.\d,"y":-?\d+\.\d\})re");
const std::regex kWheelRecord(
    R"re(\{"t":(\d+\.\d{4}),"k":"w","x":-?\d+\.\d,"y":-?\d+\.\d,"dy":-?\d+\.\d\})re");

struct Tally {
  int lines = 0;
  int left = 0;   // "d" and "u" records of the left button
  int right = 0;  // of the right button
  int moves = 0;
  int wheels = 0;
};

// Checks a whole stream: the start record first and only there, every other
// line one of the event records, "t" never going back, and each button's
// presses and releases alternating from a press.
Tally checkStream(const std::vector<std::string>& lines) {
  Tally tally;
  double lastT = 0;
  bool down[2] = {false, false};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    ++tally.lines;
    if (i == 0) {
      if (!std::regex_match(l, kStartRecord)) ADD_FAILURE() << "line 0 is no start record: " << l;
      continue;
    }
    std::smatch m;
    if (std::regex_match(l, m, kButtonRecord)) {
      int which = m[3].matched ? 1 : 0;
      bool press = m[2] == "d";
      if (press == down[which]) ADD_FAILURE() << "line " << i << " repeats a button state: " << l;
      down[which] = press;
      ++(which ? tally.right : tally.left);
    } else if (std::regex_match(l, m, kMoveRecord)) {
      ++tally.moves;
    } else if (std::regex_match(l, m, kWheelRecord)) {
      ++tally.wheels;
    } else {
      ADD_FAILURE() << "line " << i << " is no record: " << l;
      return tally;
    }
    double t = std::stod(m[1]);
    if (t < lastT) ADD_FAILURE() << "line " << i << " goes back in time: " << l;
    lastT = t;
  }
  return tally;
}

// ---- The child as /proc shows it -------------------------------------------

// The peak resident memory of a process, in kB (its VmHWM).
long peakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

// User plus system CPU seconds a live process has used.
double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int n = 3; rest >> field; ++n) {
    if (n == 14) utime = std::stol(field);
    if (n == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Allocator-based sanitizers keep freed memory in quarantine on purpose, so
// the peak says nothing about a leak there; the figure is printed either way.
#if defined(TRELK_SANITIZED)
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

void expectFlatMemory(long beforeKb, long afterKb, const char* what) {
  std::printf("[ figures  ] %s: peak resident memory %ld kB before, %ld kB after\n", what,
              beforeKb, afterKb);
  ASSERT_GT(beforeKb, 0);
  // A leak of a few bytes per event or per read would go far past this.
  if (kMemoryIsMeaningful) {
    EXPECT_LT(afterKb - beforeKb, 1024) << what;
  }
}

// Reads whatever has come and hands out the whole lines so far.
void drain(Tool& tool, std::vector<std::string>& lines) {
  tool.pump(0ms);
  while (auto l = tool.readLine(0ms)) lines.push_back(*l);
}

// ---- Fixtures --------------------------------------------------------------

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new XServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->ok()); }

  static Tool::Options options() {
    Tool::Options o;
    o.env["DISPLAY"] = server->display();
    return o;
  }

  static XServer* server;
};
XServer* Faults::server = nullptr;

// ---- The parent dies -------------------------------------------------------

// Reads lines from a descriptor the test owns.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { close(fd_); }
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
    double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
    for (;;) {
      std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      double left = deadline - monotonicNow();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  const std::string& pending() const { return buffer_; }

 private:
  int fd_;
  std::string buffer_;
};

struct Parent {
  pid_t pid = -1;
  pid_t tool = -1;
  int output = -1;  // the tool's output as the parent passes it on
};

// A real intermediate parent: a process of its own that starts the tool with
// pipes on its standard input and output, holds their other ends, and passes
// the tool's output on to the test. The tool's pipes exist in that process
// only, so its death is what ends them.
Parent startParent(const std::string& display) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) envText.push_back(*e);
  }
  envText.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* path = toolPath();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {};
  Parent parent;
  parent.pid = fork();
  if (parent.pid == 0) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) _exit(120);
    signal(SIGPIPE, SIG_DFL);
    pid_t tool = fork();
    if (tool == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      char* argv[] = {const_cast<char*>(path), nullptr};
      execve(path, argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (write(report[1], &tool, sizeof tool) != sizeof tool) _exit(121);
    char chunk[4096];
    for (;;) {
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0 || write(report[1], chunk, static_cast<std::size_t>(n)) != n) _exit(0);
    }
  }
  close(report[1]);
  pollfd p{report[0], POLLIN, 0};
  if (parent.pid < 0 || poll(&p, 1, 5000) != 1 ||
      read(report[0], &parent.tool, sizeof parent.tool) != sizeof parent.tool) {
    close(report[0]);
    return {};
  }
  parent.output = report[0];
  return parent;
}

// Reaps a child that is not ours by birth (an orphan handed to us as the
// subreaper); its exit status, or nothing when it did not end in time.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
  double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (monotonicNow() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);  // polling a child's exit, not timing the tool
  }
}

TEST_F(Faults, KilledParentLeavesNoToolBehind) {
  // Orphans of our children come to us, so the tool's status can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool busy : {false, true}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(busy ? "moving" : "still") + " round " + std::to_string(round));
      Parent parent = startParent(server->display());
      ASSERT_GT(parent.tool, 0) << "the intermediate parent did not start the tool";
      LineReader output(parent.output);
      auto first = output.readLine(5s);
      ASSERT_TRUE(first);
      EXPECT_TRUE(std::regex_match(*first, kStartRecord)) << *first;
      server->click(1);
      auto press = output.readLine(5s);
      ASSERT_TRUE(press);
      EXPECT_TRUE(std::regex_match(*press, kButtonRecord)) << *press;

      // While the pointer moves, the tool may be writing a record at the moment
      // its reader dies: it must end as cleanly as at the end of its input.
      if (busy) {
        for (int i = 0; i < 2000; ++i) server->moveNoSync(200 + i % 300, 300);
        xcb_flush(server->connection());
      }
      ASSERT_EQ(kill(parent.pid, SIGKILL), 0);
      ASSERT_EQ(waitpid(parent.pid, nullptr, 0), parent.pid);
      if (busy) {
        for (int i = 0; i < 2000; ++i) server->moveNoSync(200 + i % 300, 320);
        server->sync();
      }
      std::optional<int> status = reap(parent.tool, 5s);
      if (!status) kill(parent.tool, SIGKILL);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(kill(parent.tool, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

// ---- The X server dies, freezes or breaks the connection -------------------

TEST(ServerFaults, DeadServerEndsTheRecorderWithStatusZero) {
  struct Case {
    const char* name;
    int signal;
    bool moving;  // input is flowing when the server dies
  };
  const Case cases[] = {
      {"killed while idle", SIGKILL, false},
      {"killed while the pointer moves", SIGKILL, true},
      {"terminated while the pointer moves", SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XServer server;
    ASSERT_TRUE(server.ok());
    Tool::Options o;
    o.env["DISPLAY"] = server.display();
    Tool tool(o);
    std::vector<std::string> lines;
    for (int n = 0; n < 3; ++n) {
      if (n == 1) server.click(1);
      auto l = tool.readLine();
      ASSERT_TRUE(l);
      lines.push_back(*l);
    }
    if (c.moving) {
      for (int i = 0; i < 5000; ++i) server.moveNoSync(100 + i % 500, 100 + i % 300);
      xcb_flush(server.connection());
    }
    server.kill(c.signal);
    // Its standard input is still open: only the broken connection can end it.
    EXPECT_EQ(tool.wait(5s), 0);
    std::printf("[ figures  ] %s: %.3f s CPU in all\n", c.name, tool.cpuSeconds());
    EXPECT_LT(tool.cpuSeconds(), 1.0) << "spun after the server died";
    for (std::string& l : tool.readUntilEnd(2s)) lines.push_back(std::move(l));
    Tally tally = checkStream(lines);
    EXPECT_EQ(tally.left, 2);
    EXPECT_EQ(tool.pending(), "") << "a torn last line";
  }
}

TEST(ServerFaults, FrozenServerNeitherHangsNorSpins) {
  XServer server;
  ASSERT_TRUE(server.ok());
  Tool::Options o;
  o.env["DISPLAY"] = server.display();
  {
    SCOPED_TRACE("frozen while recording");
    Tool tool(o);
    ASSERT_TRUE(tool.readLine());
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    EXPECT_FALSE(tool.wait(1s)) << "ended while its input was open";
    double cpu = cpuSecondsOf(tool.pid());
    std::printf("[ figures  ] frozen server: %.3f s CPU over a second of waiting\n", cpu);
    EXPECT_LT(cpu, 0.3) << "spins while the server is frozen";
    tool.closeStdin();
    EXPECT_EQ(tool.wait(5s), 0);
    kill(server.pid(), SIGCONT);
  }
  {
    // The connection is accepted, but the server never answers: the tool is
    // stuck in start-up when its parent closes its input.
    SCOPED_TRACE("frozen before start-up");
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    Tool tool(o);
    EXPECT_FALSE(tool.wait(500ms)) << "ended before its input closed";
    tool.closeStdin();
    EXPECT_EQ(tool.wait(10s), 0) << "a start-up stuck on the server outlives its parent";
    EXPECT_LT(tool.cpuSeconds(), 0.5);
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});
    EXPECT_EQ(tool.pending(), "");
    kill(server.pid(), SIGCONT);
  }
}

// A display that forwards every connection to a real server and breaks one
// of them once the server has sent it `afterSetup` bytes past its connection
// setup reply (a negative count breaks the setup itself). Breaking either
// closes the connection, as a dead server's would, or first shuts the
// tool's writes out, as a server that has stopped reading does, so that the
// tool's next request meets a broken pipe; it is closed a moment later. Or
// it freezes the connection, as a server that stops answering does: nothing
// more is passed on either way, and the connection stays open.
class BreakingProxy {
 public:
  enum class How { kClose, kStopReading, kFreeze };

  BreakingProxy(const std::string& serverDisplay, int victim, long afterSetup, How how)
      : victim_(victim), afterSetup_(afterSetup), how_(how) {
    server_ = "/tmp/.X11-unix/X" + serverDisplay.substr(1);
    DisplaySocket listening = listenAsDisplay(3100, 3300, SOCK_CLOEXEC);
    listener_ = listening.fd;
    path_ = listening.path;
    display_ = listening.display;
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~BreakingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Pair& p : pairs_) {
      if (p.client >= 0) close(p.client);
      if (p.server >= 0) close(p.server);
    }
    if (listener_ >= 0) close(listener_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool ok() const { return listener_ >= 0; }
  const std::string& display() const { return display_; }
  bool broke() const { return broke_; }

 private:
  struct Pair {
    int client = -1, server = -1;
    long sent = 0;           // server to client bytes so far
    long setup = -1;         // length of the setup reply, once known
    unsigned char head[8];   // the setup reply's first bytes
    double closeAt = 0;      // a stopped connection's closing time
    bool frozen = false;
  };

  void serve() {
    while (!stop_) {
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      for (Pair& p : pairs_) {
        // A stopped connection is left alone until it is closed, a frozen
        // one for good.
        bool stopped = p.closeAt > 0 || p.frozen;
        fds.push_back({stopped ? -1 : p.client, POLLIN, 0});
        fds.push_back({stopped ? -1 : p.server, POLLIN, 0});
      }
      poll(fds.data(), fds.size(), 10);
      std::size_t polled = pairs_.size();
      if (fds[0].revents & POLLIN) accept1();
      for (std::size_t i = 0; i < polled; ++i) {
        Pair& p = pairs_[i];
        if (p.closeAt > 0 && monotonicNow() >= p.closeAt) shut(p);
        if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP)) fromClient(p);
        if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP)) fromServer(p, static_cast<int>(i));
      }
    }
  }

  void accept1() {
    int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", server_.c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(s);
      close(c);
      return;
    }
    Pair p;
    p.client = c;
    p.server = s;
    pairs_.push_back(p);
  }

  static void sendAll(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
      ssize_t w = send(fd, bytes, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      bytes += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  void shut(Pair& p) {
    if (p.client >= 0) close(p.client);
    if (p.server >= 0) close(p.server);
    p.client = p.server = -1;
    p.closeAt = 0;
  }

  void fromClient(Pair& p) {
    char chunk[65536];
    ssize_t n = recv(p.client, chunk, sizeof chunk, 0);
    if (n <= 0) return shut(p);
    sendAll(p.server, chunk, static_cast<std::size_t>(n));
  }

  void fromServer(Pair& p, int index) {
    char chunk[65536];
    ssize_t n = recv(p.server, chunk, sizeof chunk, 0);
    if (n <= 0) return shut(p);
    std::size_t give = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < give && p.sent + static_cast<long>(i) < 8; ++i) {
      p.head[p.sent + i] = static_cast<unsigned char>(chunk[i]);
    }
    if (p.setup < 0 && p.sent + n >= 8) {
      // Bytes 6 and 7: the length of the rest, in 4-byte units, little-endian
      // as the client asked.
      p.setup = 8 + 4 * (p.head[6] | (p.head[7] << 8));
    }
    bool breakHere = false;
    if (index == victim_ && p.setup >= 0 && !broke_) {
      long limit = p.setup + afterSetup_;
      if (p.sent + n >= limit) {
        give = static_cast<std::size_t>(std::max(0L, limit - p.sent));
        breakHere = true;
      }
    }
    sendAll(p.client, chunk, give);
    p.sent += static_cast<long>(give);
    if (!breakHere) return;
    broke_ = true;
    if (how_ == How::kClose) return shut(p);
    if (how_ == How::kFreeze) {
      p.frozen = true;
      return;
    }
    shutdown(p.client, SHUT_RD);
    p.closeAt = monotonicNow() + 0.1;
  }

  int victim_;
  long afterSetup_;
  How how_;
  std::string server_, path_, display_;
  int listener_ = -1;
  std::vector<Pair> pairs_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> broke_{false};
};

TEST(ServerFaults, ConnectionBrokenAnywhereInStartUpEndsCleanly) {
  XServer server;
  ASSERT_TRUE(server.ok());
  // Offsets into what follows the setup reply: before, at and after each of
  // the first replies, and on to the end of start-up (the control connection
  // carries about 770 bytes more, the data connection under 100).
  const std::vector<long> offsets[2] = {
      {-2000, -1, 0, 1, 31, 32, 33, 64, 96, 128, 200, 300, 400, 450, 500, 600, 800},
      {-2000, -1, 0, 1, 31, 32, 33, 64, 96},
  };
  int ended[2] = {0, 0};
  for (auto how : {BreakingProxy::How::kClose, BreakingProxy::How::kStopReading}) {
    for (int victim : {0, 1}) {
      for (long offset : offsets[victim]) {
        SCOPED_TRACE(std::string(how == BreakingProxy::How::kClose ? "closed" : "stops reading") +
                     ", connection " + std::to_string(victim) + ", offset " +
                     std::to_string(offset));
        BreakingProxy proxy(server.display(), victim, offset, how);
        ASSERT_TRUE(proxy.ok());
        Tool::Options o;
        o.env["DISPLAY"] = proxy.display();
        Tool tool(o);
        auto first = tool.readLine(5s);
        std::optional<int> status = tool.wait(first && !proxy.broke() ? 100ms : 5s);
        if (!status) {
          // Still recording: the break came after start-up or not at all.
          ASSERT_TRUE(first) << "neither ended nor started";
          if (proxy.broke()) {
            status = tool.wait(5s);
          } else {
            tool.closeStdin();
            status = tool.wait(5s);
          }
        }
        ASSERT_TRUE(status) << "hangs";
        ASSERT_TRUE(*status == 0 || *status == 1) << "ended with status " << *status;
        ++ended[*status];
        if (*status == 1) {
          EXPECT_EQ(tool.readStderr(), kNoMonitor);
          EXPECT_FALSE(first);
        } else {
          ASSERT_TRUE(first);
          EXPECT_TRUE(std::regex_match(*first, kStartRecord)) << *first;
          EXPECT_EQ(tool.readStderr(), "");
        }
        EXPECT_EQ(tool.readUntilEnd(500ms), std::vector<std::string>{});
        EXPECT_EQ(tool.pending(), "");
      }
    }
  }
  // Both outcomes were reached, so the offsets span start-up.
  EXPECT_GT(ended[0], 0);
  EXPECT_GT(ended[1], 0);
}

TEST(ServerFaults, WindowsOnAServerThatStopsAnsweringGivesAnEmptyArray) {
  XServer server;
  ASSERT_TRUE(server.ok());
  // Windows to ask about, so that the listing has a long flight of replies.
  for (int i = 0; i < 50; ++i) {
    xcb_window_t w = xcb_generate_id(server.connection());
    xcb_create_window(server.connection(), XCB_COPY_FROM_PARENT, w, server.root(), 10 * i, 10, 100,
                      100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(server.connection(), w);
  }
  server.sync();
  // Frozen in the connection's setup, at the first replies, and deep in the
  // listing (each window costs some hundreds of bytes of replies).
  for (long offset : {-2000L, 32L, 8000L}) {
    SCOPED_TRACE("frozen after " + std::to_string(offset) + " bytes");
    BreakingProxy proxy(server.display(), 0, offset, BreakingProxy::How::kFreeze);
    ASSERT_TRUE(proxy.ok());
    Tool::Options o;
    o.env["DISPLAY"] = proxy.display();
    o.args = {"--windows"};
    Tool tool(o);
    EXPECT_EQ(tool.wait(15s), 0) << "waits for ever on the server";
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{"[]"});
    EXPECT_EQ(tool.pending(), "");
    EXPECT_EQ(tool.readStderr(200ms), "");
    EXPECT_TRUE(proxy.broke());
  }
  // The whole server frozen: the connection is accepted and never answered.
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  Tool::Options o;
  o.env["DISPLAY"] = server.display();
  o.args = {"--windows"};
  Tool tool(o);
  EXPECT_EQ(tool.wait(15s), 0) << "waits for ever on the server";
  EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{"[]"});
  kill(server.pid(), SIGCONT);
}

// ---- Standard input ----------------------------------------------------------

TEST_F(Faults, InputAtEndFromTheStartAlwaysGivesTheStartRecord) {
  struct Case {
    const char* name;
    bool closed, null, closeAtOnce, noServer;
  };
  const Case cases[] = {
      {"descriptor 0 closed", true, false, false, false},
      {"the null device", false, true, false, false},
      {"a pipe closed at once", false, false, true, false},
      {"the null device and no server", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several at a time, so that the machine is busy while they race.
    for (int batch = 0; batch < 6; ++batch) {
      std::vector<std::unique_ptr<Tool>> tools;
      for (int i = 0; i < 8; ++i) {
        Tool::Options o = options();
        if (c.noServer) o.env["DISPLAY"] = "";
        o.closeStdin = c.closed;
        o.nullStdin = c.null;
        tools.push_back(std::make_unique<Tool>(o));
        if (c.closeAtOnce) tools.back()->closeStdin();
      }
      for (auto& tool : tools) {
        if (c.noServer) {
          ASSERT_EQ(tool->wait(), 1);
          EXPECT_EQ(tool->readStderr(), kNoMonitor);
          EXPECT_EQ(tool->readUntilEnd(1s), std::vector<std::string>{});
        } else {
          ASSERT_EQ(tool->wait(), 0);
          std::vector<std::string> lines = tool->readUntilEnd(1s);
          ASSERT_EQ(lines.size(), 1u) << "the start record is always written";
          EXPECT_TRUE(std::regex_match(lines[0], kStartRecord)) << lines[0];
          EXPECT_EQ(tool->readStderr(100ms), "");
        }
        EXPECT_EQ(tool->pending(), "");
      }
    }
  }
}

TEST_F(Faults, NonBlockingStandardInputEndsOnlyAtItsEnd) {
  Tool::Options o = options();
  o.nonBlockingStdin = true;
  Tool tool(o);
  auto first = tool.readLine();
  ASSERT_TRUE(first) << "no start record";
  EXPECT_TRUE(std::regex_match(*first, kStartRecord)) << *first;
  // Nothing to read yet is not the end of the input.
  EXPECT_FALSE(tool.wait(500ms)) << "ended while its input was still open";
  tool.writeStdin(std::string(100000, 'x'));
  server->click(1);
  std::vector<std::string> lines = {*first};
  for (int i = 0; i < 2; ++i) {
    auto l = tool.readLine();
    ASSERT_TRUE(l) << "the click's records did not come";
    lines.push_back(*l);
  }
  EXPECT_FALSE(tool.wait(300ms)) << "ended while its input was still open";
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(checkStream(lines).left, 2);
  // Waiting for input must sleep, not retry the read over and over.
  std::printf("[ figures  ] non-blocking input: %.3f s CPU in all\n", tool.cpuSeconds());
  EXPECT_LT(tool.cpuSeconds(), 0.4) << "spins on a non-blocking input";
  EXPECT_EQ(tool.pending(), "");
}

TEST_F(Faults, FloodOnStandardInputIsDiscardedWhileRecordsFlow) {
  Tool tool(options());
  ASSERT_TRUE(tool.readLine());
  long before = peakMemoryKb(tool.pid());
  const std::string chunk(1 << 20, 'x');
  constexpr int kMegabytes = 256;
  for (int mb = 0; mb < kMegabytes; ++mb) {
    tool.writeStdin(chunk);  // blocks until the tool has read most of it
    if (mb % 32 == 31) {
      SCOPED_TRACE(mb);
      server->click(3);
      auto press = tool.readLine();
      auto release = tool.readLine();
      ASSERT_TRUE(press && release) << "records stopped during the flood";
      EXPECT_TRUE(std::regex_match(*press, kButtonRecord)) << *press;
      EXPECT_TRUE(std::regex_match(*release, kButtonRecord)) << *release;
    }
  }
  expectFlatMemory(before, peakMemoryKb(tool.pid()), "256 MiB on standard input");
  EXPECT_FALSE(tool.wait(100ms)) << "ended while its input was open";
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
}

// ---- The reader --------------------------------------------------------------

TEST_F(Faults, ReaderThatPausesGetsEveryLineWholeAfterwards) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking pipe" : "blocking pipe");
    Tool::Options o = options();
    o.nonBlockingStdout = nonBlocking;
    Tool tool(o);
    std::vector<std::string> lines;
    auto first = tool.readLine();
    ASSERT_TRUE(first);
    lines.push_back(*first);
    // Far more than the pipe holds, with nobody reading.
    constexpr int kClicks = 4000;
    server->move(300, 300);
    for (int i = 0; i < kClicks; ++i) {
      server->buttonNoSync(1, true);
      server->buttonNoSync(1, false);
      if (i % 200 == 199) server->sync();
    }
    server->sync();
    EXPECT_FALSE(tool.wait(500ms)) << "ended while its reader paused";
    // The reader comes back.
    int released = 0;
    for (double deadline = monotonicNow() + 30; monotonicNow() < deadline;) {
      auto l = tool.readLine(1s);
      if (!l) continue;
      lines.push_back(*l);
      if (l->find(R"("k":"u")") != std::string::npos && ++released == kClicks) break;
    }
    Tally tally = checkStream(lines);
    EXPECT_EQ(tally.left, 2 * kClicks) << "records lost while the reader paused";
    // And lines keep coming afterwards.
    server->click(3);
    for (int i = 0; i < 2; ++i) {
      auto l = tool.readLine();
      ASSERT_TRUE(l);
      lines.push_back(*l);
    }
    EXPECT_EQ(checkStream(lines).right, 2);
    tool.closeStdin();
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.pending(), "");
  }
}

TEST_F(Faults, EndOfInputEndsTheToolEvenWhileItsReaderStalls) {
  Tool tool(options());
  std::vector<std::string> lines;
  auto first = tool.readLine();
  ASSERT_TRUE(first);
  lines.push_back(*first);
  for (int i = 0; i < 4000; ++i) {
    server->buttonNoSync(1, true);
    server->buttonNoSync(1, false);
  }
  server->sync();
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
  // What did get through is whole.
  for (std::string& l : tool.readUntilEnd(5s)) lines.push_back(std::move(l));
  checkStream(lines);
  EXPECT_EQ(tool.pending(), "");
}

TEST_F(Faults, ReaderThatHasGoneEndsTheToolAtItsNextRecord) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking pipe" : "blocking pipe");
    Tool::Options o = options();
    o.nonBlockingStdout = nonBlocking;
    Tool tool(o);
    ASSERT_TRUE(tool.readLine());
    tool.closeStdoutReader();
    // Nothing is written while the pointer rests, so nothing notices yet.
    EXPECT_FALSE(tool.wait(300ms)) << "ended before it wrote again";
    // Its input stays open: the broken pipe alone ends it.
    server->click(1);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.readStderr(), "");
  }
}

// ---- A storm of input ----------------------------------------------------------

TEST_F(Faults, InputStormGivesOnlyWholeOrderedRecords) {
  Tool tool(options());
  std::vector<std::string> lines;
  auto first = tool.readLine();
  ASSERT_TRUE(first);
  lines.push_back(*first);
  long before = peakMemoryKb(tool.pid());

  // 100 000 movements, with a button or wheel press and release after every
  // tenth, as fast as XTest takes them; the middle button writes nothing.
  constexpr int kMoves = 100000;
  const int buttons[] = {1, 3, 4, 5, 2};
  Tally expected;
  for (int i = 0; i < kMoves; ++i) {
    server->moveNoSync(10 + i % 1200, 10 + (i / 1200) % 780);
    if (i % 10 == 9) {
      int b = buttons[(i / 10) % 5];
      server->buttonNoSync(b, true);
      server->buttonNoSync(b, false);
      if (b == 1) expected.left += 2;
      if (b == 3) expected.right += 2;
      if (b == 4 || b == 5) expected.wheels += 1;
    }
    if (i % 1000 == 999) {
      xcb_flush(server->connection());
      drain(tool, lines);
    }
  }
  server->sync();
  // A cheap count while waiting; the strict check of every line comes last.
  Tally got;
  auto count = [&](const std::string& l) {
    if (l.find(R"("k":"w")") != std::string::npos) ++got.wheels;
    if (l.find(R"("k":"d")") == std::string::npos && l.find(R"("k":"u")") == std::string::npos) {
      return;
    }
    ++(l.find(R"("b":2)") != std::string::npos ? got.right : got.left);
  };
  for (const std::string& l : lines) count(l);
  // Until every button has come, or nothing more comes for two seconds.
  for (double deadline = monotonicNow() + 60; monotonicNow() < deadline;) {
    if (got.left == expected.left && got.right == expected.right &&
        got.wheels == expected.wheels) {
      break;
    }
    auto l = tool.readLine(2s);
    if (!l) break;
    count(*l);
    lines.push_back(std::move(*l));
  }
  long after = peakMemoryKb(tool.pid());
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
  for (std::string& l : tool.readUntilEnd(2s)) lines.push_back(std::move(l));
  EXPECT_EQ(tool.pending(), "");

  Tally tally = checkStream(lines);
  // Every button and wheel step comes out exactly once: a stream that drops
  // or repeats records under load fails here.
  EXPECT_EQ(tally.left, expected.left);
  EXPECT_EQ(tally.right, expected.right);
  EXPECT_EQ(tally.wheels, expected.wheels);
  EXPECT_GT(tally.moves, 0);
  std::printf("[ figures  ] storm: %d lines, %d move records; left %d of %d, right %d of %d, "
              "wheel %d of %d\n",
              tally.lines, tally.moves, tally.left, expected.left, tally.right, expected.right,
              tally.wheels, expected.wheels);
  expectFlatMemory(before, after, "100 000 movements and 10 000 clicks");
}

// ---- Hostile windows for --windows ------------------------------------------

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
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, p.name), atom(c, p.type),
                      p.format, static_cast<std::uint32_t>(p.bytes.size() / (p.format / 8)),
                      p.bytes.data());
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
  Tool::Options o;
  o.args = {"--windows"};
  o.env["DISPLAY"] = display;
  Tool tool(o);
  auto line = tool.readLine(60s);
  EXPECT_EQ(tool.wait(60s), 0);
  if (peakKb) *peakKb = tool.peakMemoryKb();
  EXPECT_TRUE(line) << "no whole line";
  EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});
  EXPECT_EQ(tool.pending(), "");
  if (!line) return nlohmann::ordered_json::array();
  auto array = nlohmann::ordered_json::parse(*line, nullptr, false);
  EXPECT_TRUE(array.is_array()) << line->substr(0, 200);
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
      {"pid with a thousand items", {{"_NET_WM_PID", "CARDINAL", 32, words(std::vector<std::uint32_t>(1000, 7))}}, {}},
      {"class of a megabyte", {{"WM_CLASS", "STRING", 8, megabyte}}, self},
      {"UTF-8 class of a megabyte", {{"WM_CLASS", "UTF8_STRING", 8, euros}}, self},
      {"class as atoms", {{"WM_CLASS", "ATOM", 32, words({1, 2, 3})}}, self},
      {"class of format 16", {{"WM_CLASS", "STRING", 16, "ab\0\0cd\0\0"}}, self},
      {"class of NULs", {{"WM_CLASS", "STRING", 8, std::string(3, '\0')}}, self},
      {"class of control bytes", {{"WM_CLASS", "STRING", 8, std::string("i\0\x01\x1f\"\\\n\x7f\xff\0", 11)}}, self},
      {"titles of a megabyte", {{"WM_NAME", "STRING", 8, megabyte}, {"_NET_WM_NAME", "UTF8_STRING", 8, megabyte}}, self},
      {"type of unknown atoms", {{"_NET_WM_WINDOW_TYPE", "ATOM", 32, words({0, 0xffffffffu, 12345})}}, self},
      {"type as text", {{"_NET_WM_WINDOW_TYPE", "STRING", 8, "_NET_WM_WINDOW_TYPE_DOCK"}}, self},
      {"type list of a thousand", {{"_NET_WM_WINDOW_TYPE", "ATOM", 32, words(std::vector<std::uint32_t>(1000, 1))}}, self},
      {"state of format 8", {{"_NET_WM_STATE", "ATOM", 8, "\xff\xff\xff"}}, self},
      {"frame extents too short", {{"_NET_FRAME_EXTENTS", "CARDINAL", 32, words({1, 2})}}, self},
      {"frame extents at the maximum", {{"_NET_FRAME_EXTENTS", "CARDINAL", 32, words({~0u, ~0u, ~0u, ~0u})}}, self},
      {"client shadow larger than the window", {{"_GTK_FRAME_EXTENTS", "CARDINAL", 32, words({~0u, ~0u, ~0u, ~0u})}}, self},
      {"transient for the root, as text", {{"WM_TRANSIENT_FOR", "STRING", 8, "root"}}, self},
      {"desktop out of range", {{"_NET_WM_DESKTOP", "CARDINAL", 32, words({0xfffffffeu})}}, self},
      {"machine of a megabyte", {{"WM_CLIENT_MACHINE", "STRING", 8, megabyte}}, self},
      {"machine of bad bytes", {{"WM_CLIENT_MACHINE", "UTF8_STRING", 8, "\xff\xfe"}}, self},
      {"application id that is a path", {{"_GTK_APPLICATION_ID", "UTF8_STRING", 8, "../../../../etc/passwd"}}, self},
      {"application id of a megabyte", {{"_GTK_APPLICATION_ID", "UTF8_STRING", 8, megabyte}}, self},
      {"desktop file that is not one", {{"_KDE_NET_WM_DESKTOP_FILE", "STRING", 8, "/etc/passwd"}}, self},
  };
  std::vector<xcb_window_t> windows;
  for (const Case& k : cases) windows.push_back(openWindow(c, k.props, static_cast<int>(windows.size())));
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
      open.push_back(openWindow(c, {{"WM_CLASS", "STRING", 8, std::string("c\0C\0", 4)},
                                    {"_NET_WM_PID", "CARDINAL", 32, words({1})}}, i));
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
