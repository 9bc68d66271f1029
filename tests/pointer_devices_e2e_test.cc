// The pointer-device reader on emulated devices: what it opens and refuses,
// the events and their times, devices plugged in, and a user who may not
// read the devices. The reader runs as tests/pointer_probe.cc in the input
// rig's testbed.
#include <linux/input.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/input_testbed.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

// One line of the probe, split into words.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class PointerDevices : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed_.ok()) << testbed_.whyNot();
    mouse_ = testbed_.addMouse(mouseSpec("trelk probe mouse", 10));
    touchpad_ = testbed_.addTouchpad(touchpadSpec("trelk probe touchpad", 11));
    keyboard_ = testbed_.addKeyboard(keyboardSpec("trelk probe keyboard", 12));
    ASSERT_TRUE(mouse_ && touchpad_ && keyboard_) << testbed_.whyNot();
  }

  std::unique_ptr<Tool> startProbe(std::vector<std::string> wrapper = {}) {
    wrapper.push_back(POINTER_PROBE);
    Tool::Options options;
    options.command = wrapper;
    options.env = environmentChanges(testbed_.preloadEnvironment());
    return std::make_unique<Tool>(options);
  }

  // The next event line of the probe's of that kind ("b", "s", "m").
  std::optional<std::vector<std::string>> next(Tool& probe, const std::string& kind) {
    for (;;) {
      std::optional<std::string> line = probe.readLine(3s);
      if (!line) return std::nullopt;
      std::vector<std::string> w = words(*line);
      if (!w.empty() && w[0] == kind) return w;
    }
  }

  InputTestbed testbed_;
  std::unique_ptr<Mouse> mouse_;
  std::unique_ptr<Touchpad> touchpad_;
  std::unique_ptr<Keyboard> keyboard_;
};

TEST_F(PointerDevices, OpensTheMouseAndTouchpadAndNeverTheKeyboard) {
  auto probe = startProbe();
  std::optional<std::string> opened = probe->readLine();
  ASSERT_TRUE(opened) << probe->readStderr();
  EXPECT_EQ(*opened, "opened event10 event11");
  EXPECT_EQ(probe->readLine(), "refused event12");
  std::set<std::string> files = openDescriptorTargets(probe->pid());
  EXPECT_TRUE(files.count(mouse_->pty())) << mouse_->pty();
  EXPECT_TRUE(files.count(touchpad_->pty()));
  EXPECT_FALSE(files.count(keyboard_->pty())) << "the keyboard's node is open";
  // What the keyboard types is never read.
  ASSERT_TRUE(keyboard_->key(KEY_A, true));
  ASSERT_TRUE(keyboard_->key(KEY_A, false));
  ASSERT_TRUE(mouse_->button(BTN_LEFT, true));
  auto press = next(*probe, "b");
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)[2], "event10");
  EXPECT_EQ(keyboard_->unread(), static_cast<int>(2 * 2 * sizeof(input_event)));
}

TEST_F(PointerDevices, ButtonsAndWheelWithTheKernelsTimes) {
  auto probe = startProbe();
  ASSERT_TRUE(probe->readLine()) << probe->readStderr();
  struct Case {
    const char* what;
    std::function<bool(Mouse&)> write;
    std::vector<std::string> want;  // kind, then what follows time and device
  };
  Case cases[] = {
      {"left press", [](Mouse& m) { return m.button(BTN_LEFT, true); }, {"b", "272", "1"}},
      {"left release", [](Mouse& m) { return m.button(BTN_LEFT, false); }, {"b", "272", "0"}},
      {"right press", [](Mouse& m) { return m.button(BTN_RIGHT, true); }, {"b", "273", "1"}},
      {"right release", [](Mouse& m) { return m.button(BTN_RIGHT, false); }, {"b", "273", "0"}},
      {"middle press", [](Mouse& m) { return m.button(BTN_MIDDLE, true); }, {"b", "274", "1"}},
      {"middle release", [](Mouse& m) { return m.button(BTN_MIDDLE, false); }, {"b", "274", "0"}},
      // The kernel's wheel is positive up; a notch up is -40.
      {"notch up", [](Mouse& m) { return m.wheel(1); }, {"s", "-40.0000"}},
      {"notch down", [](Mouse& m) { return m.wheel(-1); }, {"s", "40.0000"}},
      {"two notches down", [](Mouse& m) { return m.wheel(-2); }, {"s", "80.0000"}},
      {"half a notch up", [](Mouse& m) { return m.wheelHiRes(60); }, {"s", "-20.0000"}},
      {"the other half", [](Mouse& m) { return m.wheelHiRes(60); }, {"s", "-20.0000"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // libinput holds back a release that follows its press within ~25 ms.
    std::this_thread::sleep_for(40ms);
    ASSERT_TRUE(c.write(*mouse_));
    double stamped = mouse_->lastStamp();
    auto got = next(*probe, c.want[0]);
    ASSERT_TRUE(got);
    std::vector<std::string> rest(got->begin() + 3, got->end());
    EXPECT_EQ(rest, std::vector<std::string>(c.want.begin() + 1, c.want.end()));
    EXPECT_EQ((*got)[2], "event10");
    // The events' own stamp, passed through (the probe prints microseconds).
    EXPECT_NEAR(std::atof((*got)[1].c_str()), stamped, 2e-6);
  }
  // Sideways scrolling has no vertical amount and gives nothing; the press
  // after it comes next.
  ASSERT_TRUE(mouse_->hwheel(1));
  ASSERT_TRUE(mouse_->button(BTN_LEFT, true));
  std::optional<std::string> line = probe->readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(words(*line)[0], "b") << *line;
}

TEST_F(PointerDevices, TouchpadScrollingInTheToolsUnits) {
  auto probe = startProbe();
  ASSERT_TRUE(probe->readLine()) << probe->readStderr();
  ASSERT_TRUE(touchpad_->twoFingerScroll(0, 10));
  double total = 0;
  int steps = 0;
  for (;;) {
    std::optional<std::string> line = probe->readLine(1s);
    if (!line) break;
    std::vector<std::string> w = words(*line);
    if (w[0] != "s") continue;
    EXPECT_EQ(w[2], "event11");
    total += std::atof(w[3].c_str());
    ++steps;
  }
  std::printf("[ figures  ] two fingers 10 mm down in 20 frames: %d steps, %.1f in all\n", steps,
              total);
  EXPECT_GT(steps, 3);
  // Fingers moving down scroll down (libinput's default, no natural scrolling).
  EXPECT_GT(total, 40);
}

TEST_F(PointerDevices, FollowsAMousePluggedInAndUnplugged) {
  auto probe = startProbe();
  ASSERT_TRUE(probe->readLine()) << probe->readStderr();
  auto added = testbed_.addMouse(mouseSpec("trelk probe mouse 13", 13), true);
  ASSERT_TRUE(added) << testbed_.whyNot();
  std::optional<std::vector<std::string>> devices = next(*probe, "devices");
  ASSERT_TRUE(devices);
  EXPECT_EQ(*devices, (std::vector<std::string>{"devices", "event10", "event11", "event13"}));
  ASSERT_TRUE(added->button(BTN_RIGHT, true));
  auto press = next(*probe, "b");
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)[2], "event13");
  testbed_.announce(added->description(), "remove");
  devices = next(*probe, "devices");
  ASSERT_TRUE(devices);
  EXPECT_EQ(*devices, (std::vector<std::string>{"devices", "event10", "event11"}));
}

TEST_F(PointerDevices, AUserWhoMayNotReadThemIsToldOfTheInputGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the reader as another user";
  // The devices' nodes are the testbed's PTYs, which only root and the tty
  // group may open.
  testbed_.shareWithAllUsers();
  // The build folder may lie where only root may enter (a checkout in
  // /root), so that user runs copies of the probe and of the libraries it
  // preloads, from a folder anyone may read.
  namespace fs = std::filesystem;
  char folder[] = "/tmp/trelk-probe-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  fs::permissions(folder, fs::perms(0755));
  auto copied = [&](const fs::path& file) {
    fs::path to = fs::path(folder) / file.filename();
    fs::copy_file(file, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
    return to.string();
  };
  Tool::Options options;
  options.command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     copied(POINTER_PROBE)};
  options.env = environmentChanges(testbed_.preloadEnvironment());
  std::string preload, entry;
  for (std::istringstream in(options.env["LD_PRELOAD"]); std::getline(in, entry, ':');) {
    // A bare name is the loader's to find.
    preload += (preload.empty() ? "" : ":") + (entry.find('/') == 0 ? copied(entry) : entry);
  }
  options.env["LD_PRELOAD"] = preload;
  auto probe = std::make_unique<Tool>(options);
  struct Removed {
    const char* folder;
    ~Removed() { std::filesystem::remove_all(folder); }
  } removed{folder};
  std::optional<std::string> line = probe->readLine();
  ASSERT_TRUE(line) << probe->readStderr();
  EXPECT_EQ(line->rfind("error the pointer devices cannot be read (/dev/input/event1", 0), 0u)
      << *line;
  EXPECT_NE(line->find("add the user to the \"input\" group"), std::string::npos) << *line;
  EXPECT_EQ(probe->wait(), 1);
}

}  // namespace
}  // namespace e2e
