// The tool's reading of KWin's per-device settings, against a stand-in for
// KWin on a private bus: an object at /org/kde/KWin/InputDevice/<node> with
// the properties KWin gives it.
#include "platform/kwin/session_bus.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kwin {
namespace {

// The stand-in's properties of its one device, event10.
int propertyLeftHanded(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}
int propertyNatural(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}
int propertyFactor(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  return sd_bus_message_append(reply, "d", 0.5);
}
int propertyName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "a mouse");
}
int propertyEnabled(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

const sd_bus_vtable kDevice[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("name", "s", propertyName, 0, 0),
    SD_BUS_PROPERTY("enabled", "b", propertyEnabled, 0, 0),
    SD_BUS_PROPERTY("leftHanded", "b", propertyLeftHanded, 0, 0),
    SD_BUS_PROPERTY("naturalScroll", "b", propertyNatural, 0, 0),
    SD_BUS_PROPERTY("scrollFactor", "d", propertyFactor, 0, 0),
    SD_BUS_VTABLE_END,
};

class StandInKWin : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/trelk-bus.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    daemon_ = fork();
    if (daemon_ == 0) {
      dup2(fds[1], 3);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nosyslog",
             "--print-address=3", ("--address=unix:path=" + dir_ + "/bus").c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string address;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(fds[0]);
    if (address.empty()) GTEST_SKIP() << "no dbus-daemon (package dbus)";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ASSERT_GE(sd_bus_open_user(&service_), 0);
    ASSERT_GE(sd_bus_add_object_vtable(service_, nullptr, "/org/kde/KWin/InputDevice/event10",
                                       "org.kde.KWin.InputDevice", kDevice, nullptr),
              0);
    ASSERT_GE(sd_bus_request_name(service_, "org.kde.KWin", 0), 0);
    serving_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(service_, nullptr) > 0) continue;
        sd_bus_wait(service_, 20 * 1000);
      }
    });
  }

  void TearDown() override {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    sd_bus_flush_close_unref(service_);
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
  pid_t daemon_ = -1;
  sd_bus* service_ = nullptr;
  std::thread serving_;
  std::atomic<bool> stop_{false};
};

TEST_F(StandInKWin, ReadsADevicesSettingsAndNothingForAnUnknownOne) {
  ASSERT_TRUE(connectSessionBus());
  ASSERT_TRUE(kwinOnBus());
  std::optional<pointers::DeviceSettings> s = deviceSettings("event10");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->enabled);
  EXPECT_TRUE(s->leftHanded);
  EXPECT_TRUE(s->naturalScroll);
  EXPECT_DOUBLE_EQ(s->scrollFactor, 0.5);
  EXPECT_FALSE(deviceSettings("event11"));
}

}  // namespace
}  // namespace kwin
