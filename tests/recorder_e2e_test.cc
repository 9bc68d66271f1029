// The recorder's start-up, lifetime and failures, on a private Xvfb (one
// without RECORD or RandR where a test wants it), and its refusal on
// Xwayland under Weston.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/record_check.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

// The start record, with its "x", "y" and "epoch" captured.
const std::regex kStartFields(
    R"(\{"t":0,"k":"s","x":(-?\d+\.\d),"y":(-?\d+\.\d),"epoch":(\d+\.\d{4})\})");

class Recorder : public SharedServer {};

TEST_F(Recorder, WritesTheStartRecordAndStopsWhenStdinCloses) {
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    server->move(512, 384);
    double before = wallNow();
    Tool tool(options({{"LC_ALL", locale}}));
    auto first = tool.readLine();
    double after = wallNow();
    ASSERT_TRUE(first);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*first, m, kStartFields)) << *first;
    EXPECT_EQ(m[1], "512.0");
    EXPECT_EQ(m[2], "384.0");
    double epoch = std::stod(m[3]);
    EXPECT_GE(epoch, before - 0.001);
    EXPECT_LE(epoch, after + 0.001);

    // Data on standard input is discarded; the recorder keeps running.
    tool.writeStdin(std::string(100000, 'x'));
    EXPECT_FALSE(tool.wait(300ms)) << "ended while its input was still open";
    tool.closeStdin();
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.pending(), "");
  }
}

TEST_F(Recorder, NoReachableServerIsTheOneError) {
  for (const char* display : {"", ":4095", "nonsense:x"}) {
    SCOPED_TRACE(display);
    Tool::Options o;
    o.env["DISPLAY"] = display;
    Tool tool(o);
    EXPECT_EQ(tool.wait(), 1);
    EXPECT_EQ(tool.readStderr(), kNoMonitor);
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});
    EXPECT_EQ(tool.pending(), "");
  }
}

// An authority file that is no file (a device that never ends, a FIFO
// nobody writes) holds no credentials: the recorder says it has no monitor
// at once, with its input still open, instead of reading it for ever; the
// listing is empty at once.
TEST_F(Recorder, AnAuthorityFileThatIsNoFileIsTheOneError) {
  std::string fifo = "/tmp/trelk-xauthority-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& authority : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(authority);
    Tool tool(options({{"XAUTHORITY", authority}}));
    EXPECT_EQ(tool.wait(5s), 1) << "stuck reading the authority file";
    std::printf("[ figures  ] XAUTHORITY=%s: %.3f s CPU in all\n", authority.c_str(),
                tool.cpuSeconds());
    EXPECT_LT(tool.cpuSeconds(), 0.2) << "spun on the authority file";
    std::string err = tool.readStderr();
    ASSERT_GE(err.size(), std::strlen(kNoMonitor));
    EXPECT_EQ(err.substr(err.size() - std::strlen(kNoMonitor)), kNoMonitor) << err;
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});

    auto started = std::chrono::steady_clock::now();
    WindowsRun listing = runWindows({{"DISPLAY", server->display()}, {"XAUTHORITY", authority}});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.lines, std::vector<std::string>{"[]"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the listing waited it out";
  }
  unlink(fifo.c_str());
}

TEST_F(Recorder, ServerWithoutRecordGivesNoMonitor) {
  XServer bare({"-extension", "RECORD"});
  ASSERT_TRUE(bare.ok());
  Tool::Options o;
  o.env["DISPLAY"] = bare.display();
  Tool tool(o);
  EXPECT_EQ(tool.wait(), 1);
  EXPECT_EQ(tool.readStderr(), kNoMonitor);
  EXPECT_EQ(tool.pending(), "");
}

TEST(Xwayland, RecorderRefusesWithTheOneError) {
  // Xwayland's clients see input only over X windows: the stream would be
  // silently partial. This one (22.1 under Weston's headless back end) has
  // no XWAYLAND extension and no "xwayland-" devices; its monitor's name
  // gives it away.
  XwaylandServer desktop;
  ASSERT_TRUE(desktop.ok());
  Tool::Options o;
  o.env["DISPLAY"] = desktop.display();
  o.env["WAYLAND_DISPLAY"] = "";
  o.env["XDG_SESSION_TYPE"] = "";
  Tool tool(o);
  EXPECT_EQ(tool.wait(10s), 1);
  EXPECT_EQ(tool.readStderr(), kNoMonitor);
  EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});
  EXPECT_EQ(tool.pending(), "");
}

// Under a Wayland session that no provider serves (no KWin, no mutter with
// its ScreenCast API on the session bus), the one error comes after a line
// that says what the session lacks: through Xwayland's DISPLAY, and with no
// X server at all.
TEST(WaylandSession, NoProviderServingSaysWhatTheSessionLacks) {
  XwaylandServer desktop;
  ASSERT_TRUE(desktop.ok());
  for (bool withXwayland : {true, false}) {
    SCOPED_TRACE(withXwayland ? "Xwayland's DISPLAY" : "no DISPLAY");
    Tool::Options o;
    o.env["DISPLAY"] = withXwayland ? desktop.display() : "";
    o.env["WAYLAND_DISPLAY"] = "trelk-no-such-compositor";
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/trelk-bus";
    Tool tool(o);
    EXPECT_EQ(tool.wait(10s), 1);
    std::string err = tool.readStderr();
    ASSERT_GE(err.size(), std::string(kNoMonitor).size()) << err;
    EXPECT_EQ(err.substr(err.size() - std::string(kNoMonitor).size()), kNoMonitor) << err;
    std::string before = err.substr(0, err.size() - std::string(kNoMonitor).size());
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << err;
    EXPECT_NE(before.find("ScreenCast"), std::string::npos) << err;
    EXPECT_NE(before.find("KWin"), std::string::npos) << err;
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});
  }
}

TEST(NoRandr, RecorderRecordsAsUsual) {
  // Start-up asks RandR only when the server has it: a request of a missing
  // extension would make libxcb close the connection.
  XServer bare({"-extension", "RANDR"});
  ASSERT_TRUE(bare.ok());
  Tool::Options o;
  o.env["DISPLAY"] = bare.display();
  Tool tool(o);
  auto first = tool.readLine();
  ASSERT_TRUE(first) << "no start record";
  EXPECT_TRUE(std::regex_match(*first, kStartFields)) << *first;
  bare.move(300, 200);
  bare.click(1);
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    auto l = tool.readLine();
    ASSERT_TRUE(l) << "record " << i << " did not come";
    lines.push_back(*l);
  }
  EXPECT_NE(lines[0].find("\"k\":\"m\",\"x\":300.0,\"y\":200.0"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"k\":\"d\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"k\":\"u\""), std::string::npos) << lines[2];
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(tool.readStderr(200ms), "");
}

// A listening socket posing as display :N, to see whether anything connects.
class FakeDisplay {
 public:
  FakeDisplay() {
    DisplaySocket listening = listenAsDisplay(3000, 3100, SOCK_NONBLOCK);
    fd_ = listening.fd;
    path_ = listening.path;
    display_ = listening.display;
  }
  ~FakeDisplay() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& display() const { return display_; }
  bool someoneConnected() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_, display_;
};

TEST_F(Recorder, OtherFirstArgumentsDoNothingAndNeverConnect) {
  FakeDisplay fakeDisplay;
  ASSERT_TRUE(fakeDisplay.ok());
  for (const char* arg : {"--Windows", "-windows", "--windowsx", "", "windows", "--window"}) {
    SCOPED_TRACE(arg);
    Tool::Options o;
    o.env["DISPLAY"] = fakeDisplay.display();
    o.args = {arg, "--windows"};
    Tool tool(o);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.readUntilEnd(1s), std::vector<std::string>{});
    EXPECT_EQ(tool.pending(), "");
    EXPECT_EQ(tool.readStderr(200ms), "");
    EXPECT_FALSE(fakeDisplay.someoneConnected());
  }
  // The same socket does see the recorder connect.
  Tool::Options o;
  o.env["DISPLAY"] = fakeDisplay.display();
  Tool recorder(o);
  bool connected = false;
  for (double deadline = monotonicNow() + 5; !connected && monotonicNow() < deadline;) {
    connected = fakeDisplay.someoneConnected();
    if (!connected) recorder.wait(10ms);
  }
  EXPECT_TRUE(connected);
}

TEST_F(Recorder, ClosedStandardInputEndsAfterTheStartRecord) {
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "null device");
    Tool::Options o = options();
    o.closeStdin = closed;
    o.nullStdin = !closed;
    Tool tool(o);
    EXPECT_EQ(tool.wait(), 0);
    std::vector<std::string> lines = tool.readUntilEnd(1s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kStartFields)) << lines[0];
    EXPECT_EQ(tool.pending(), "");
  }
}

TEST_F(Recorder, ClosedStandardOutputOrErrorSwallowsWhatIsWritten) {
  for (int which : {1, 2}) {
    SCOPED_TRACE(which);
    Tool::Options o = options();
    o.closeStdout = which == 1;
    o.closeStderr = which == 2;
    Tool tool(o);
    // If the server connection had taken descriptor 1, the records below
    // would go into the X socket and break the connection.
    for (int i = 0; i < 20; ++i) {
      server->move(100 + i, 100);
      server->click(1);
    }
    EXPECT_FALSE(tool.wait(200ms)) << "ended before its input closed";
    tool.closeStdin();
    EXPECT_EQ(tool.wait(), 0);
  }
}

TEST_F(Recorder, StoppingMidStreamNeverLeavesAHalfLine) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Tool tool(options());
    ASSERT_TRUE(tool.readLine());
    for (int i = 0; i < 300; ++i) server->buttonNoSync(1, i % 2 == 0);
    xcb_flush(server->connection());
    tool.closeStdin();
    for (int i = 0; i < 300; ++i) server->buttonNoSync(1, i % 2 == 0);
    server->sync();
    EXPECT_EQ(tool.wait(), 0);
    std::vector<std::string> lines = tool.readUntilEnd(2s);
    EXPECT_EQ(tool.pending(), "") << "a torn last line";
    for (const std::string& l : lines) {
      ASSERT_TRUE(l.front() == '{' && l.back() == '}') << l;
    }
  }
}

}  // namespace
}  // namespace e2e
