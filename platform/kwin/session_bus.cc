// sd-bus on the session bus: the method calls to KWin, the tool's name and
// the object the script calls.
#include "platform/kwin/session_bus.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "platform/kwin/script.h"

namespace kwin {

namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScripting = "org.kde.kwin.Scripting";
constexpr std::uint64_t kCallTimeoutUsec = 500 * 1000;

sd_bus* bus = nullptr;
std::string kwinOwner;  // KWin's unique name: the only sender taken
Calls calls;

struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

struct Error {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&e); }
};

// A number of the script's, whichever type KWin gave it.
std::optional<double> readNumber(sd_bus_message* m) {
  char type = 0;
  if (sd_bus_message_peek_type(m, &type, nullptr) <= 0) return std::nullopt;
  switch (type) {
    case SD_BUS_TYPE_DOUBLE: {
      double d;
      if (sd_bus_message_read_basic(m, type, &d) < 0) return std::nullopt;
      return d;
    }
    case SD_BUS_TYPE_INT32: {
      std::int32_t i;
      if (sd_bus_message_read_basic(m, type, &i) < 0) return std::nullopt;
      return i;
    }
    case SD_BUS_TYPE_INT64: {
      std::int64_t i;
      if (sd_bus_message_read_basic(m, type, &i) < 0) return std::nullopt;
      return static_cast<double>(i);
    }
    case SD_BUS_TYPE_UINT32: {
      std::uint32_t u;
      if (sd_bus_message_read_basic(m, type, &u) < 0) return std::nullopt;
      return u;
    }
    case SD_BUS_TYPE_VARIANT: {
      const char* contents = nullptr;
      if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) return std::nullopt;
      if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) < 0) return std::nullopt;
      std::optional<double> inner = readNumber(m);
      sd_bus_message_exit_container(m);
      return inner;
    }
    default:
      return std::nullopt;
  }
}

// Every call to the tool's object. Only KWin's own calls are taken: any
// other client of the user's bus could reach the name.
int onCall(sd_bus_message* m, void*, sd_bus_error*) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  const char* sender = sd_bus_message_get_sender(m);
  const char* interface = sd_bus_message_get_interface(m);
  if (!sender || kwinOwner.empty() || kwinOwner != sender || !interface ||
      kInterface != interface) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "not taken");
  }
  std::string_view member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
  if (member == kPositionMethod) {
    std::optional<double> x = readNumber(m);
    std::optional<double> y = x ? readNumber(m) : std::nullopt;
    if (x && y && calls.position) calls.position(*x, *y);
  } else if (member == kWindowsMethod || member == kScreensMethod) {
    auto take = member == kWindowsMethod ? calls.windows : calls.screens;
    const char* json = nullptr;
    if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &json) >= 0 && json && take) take(json);
  }
  // A reply, though the script asks for none: KWin's call then ends at once.
  return sd_bus_reply_method_return(m, nullptr);
}

// The bus's word that a name changed hands: KWin's leaving ends the tool's
// recording.
int onOwnerChanged(sd_bus_message* m, void*, sd_bus_error*) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
  if (name && std::string_view(name) == kKWin && after && !*after && calls.kwinGone) {
    calls.kwinGone();
  }
  return 0;
}

// A method call to KWin, with a reply or nothing.
template <typename... Args>
Message callKWin(const char* path, const char* interface, const char* member, const char* types,
                 Args... args) {
  Message reply;
  if (!bus) return reply;
  Message call;
  if (sd_bus_message_new_method_call(bus, &call.m, kKWin, path, interface, member) < 0) {
    return reply;
  }
  if (types && sd_bus_message_append(call.m, types, args...) < 0) return reply;
  Error error;
  if (sd_bus_call(bus, call.m, kCallTimeoutUsec, &error.e, &reply.m) < 0) {
    sd_bus_message_unref(reply.m);
    reply.m = nullptr;
  }
  return reply;
}

}  // namespace

bool connectSessionBus() {
  if (bus) return true;
  if (sd_bus_open_user(&bus) < 0) {
    bus = nullptr;
    return false;
  }
  return true;
}

void forgetSessionBus() {
  // Not unref'd: sd-bus refuses to work on a connection of another process.
  bus = nullptr;
}

bool kwinOnBus() {
  if (!bus) return false;
  Message reply;
  Error error;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error.e, &reply.m, "s",
                         kKWin) < 0) {
    return false;
  }
  const char* owner = nullptr;
  if (sd_bus_message_read(reply.m, "s", &owner) < 0 || !owner) return false;
  kwinOwner = owner;
  return true;
}

bool serveCalls(const std::string& service, Calls given) {
  if (!bus) return false;
  calls = given;
  std::string path(kObjectPath);
  if (sd_bus_add_object(bus, nullptr, path.c_str(), onCall, nullptr) < 0) return false;
  if (sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameOwnerChanged", onOwnerChanged,
                          nullptr) < 0) {
    return false;
  }
  return sd_bus_request_name(bus, service.c_str(), 0) >= 0;
}

void setWindowsCall(void (*windows)(const std::string& json)) { calls.windows = windows; }

std::optional<int> loadScript(const std::string& path, const std::string& plugin) {
  Message reply =
      callKWin("/Scripting", kScripting, "loadScript", "ss", path.c_str(), plugin.c_str());
  std::int32_t id = -1;
  if (!reply.m || sd_bus_message_read(reply.m, "i", &id) < 0 || id < 0) return std::nullopt;
  return id;
}

bool startScripts() { return callKWin("/Scripting", kScripting, "start", nullptr).m != nullptr; }

bool unloadScript(const std::string& plugin) {
  Message reply = callKWin("/Scripting", kScripting, "unloadScript", "s", plugin.c_str());
  int unloaded = 0;
  return reply.m && sd_bus_message_read(reply.m, "b", &unloaded) >= 0 && unloaded;
}

std::optional<bool> isScriptLoaded(const std::string& plugin) {
  Message reply = callKWin("/Scripting", kScripting, "isScriptLoaded", "s", plugin.c_str());
  int loaded = 0;
  if (!reply.m || sd_bus_message_read(reply.m, "b", &loaded) < 0) return std::nullopt;
  return loaded != 0;
}

std::optional<pointers::DeviceSettings> deviceSettings(const std::string& node) {
  if (!bus) return std::nullopt;
  std::string path = "/org/kde/KWin/InputDevice/" + node;
  Message reply = callKWin(path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", "s",
                           "org.kde.KWin.InputDevice");
  if (!reply.m || sd_bus_message_enter_container(reply.m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
    return std::nullopt;
  }
  pointers::DeviceSettings settings;
  while (sd_bus_message_enter_container(reply.m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read_basic(reply.m, SD_BUS_TYPE_STRING, &name) < 0 || !name) break;
    std::string_view key(name);
    if (key == "enabled" || key == "leftHanded" || key == "naturalScroll") {
      int value = 0;
      if (sd_bus_message_read(reply.m, "v", "b", &value) >= 0) {
        bool& field = key == "enabled"      ? settings.enabled
                      : key == "leftHanded" ? settings.leftHanded
                                            : settings.naturalScroll;
        field = value != 0;
      }
    } else if (key == "scrollFactor") {
      std::optional<double> factor = readNumber(reply.m);
      if (factor) settings.scrollFactor = *factor;
    } else {
      sd_bus_message_skip(reply.m, "v");
    }
    sd_bus_message_exit_container(reply.m);
  }
  return settings;
}

int busFd() { return bus ? sd_bus_get_fd(bus) : -1; }

short busEvents() {
  int events = bus ? sd_bus_get_events(bus) : 0;
  return static_cast<short>(events < 0 ? POLLIN : events);
}

bool processBus() {
  if (!bus) return false;
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r == 0) return true;
  }
}

void flushBus() {
  if (bus) sd_bus_flush(bus);
}

bool waitOnBus(double seconds) {
  if (!bus) return false;
  if (!processBus()) return false;
  int r = sd_bus_wait(bus, static_cast<std::uint64_t>(seconds * 1e6));
  if (r < 0 && r != -EINTR) return false;
  return processBus();
}

}  // namespace kwin
