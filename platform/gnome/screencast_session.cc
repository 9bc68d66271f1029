// ScreenCast sessions over sd-bus: the calls, the monitors they record and
// the signals that name each stream's node.
#include "platform/gnome/screencast_session.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstring>

namespace gnome {

namespace {

constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
// Cursor mode 2: the cursor travels as metadata beside the frames, never
// drawn into them.
constexpr std::uint32_t kCursorMetadata = 2;

struct LogicalMonitor {
  std::string connector;  // its first monitor's
  double x = 0, y = 0;
  bool primary = false;
};

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string errorText(const sd_bus_error& error, int r) {
  if (error.message) return error.message;
  return std::strerror(-r);
}

// The logical monitors of mutter's current layout, the primary one first.
std::vector<LogicalMonitor> logicalMonitors(sd_bus* bus) {
  std::vector<LogicalMonitor> monitors;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kDisplayConfig, "/org/gnome/Mutter/DisplayConfig", kDisplayConfig,
                         "GetCurrentState", nullptr, &reply, "") < 0) {
    sd_bus_message_unref(reply);
    return monitors;
  }
  std::uint32_t serial = 0;
  // (serial, monitors, logical monitors, properties): the physical monitors
  // are skipped, the logical ones read.
  if (sd_bus_message_read(reply, "u", &serial) >= 0 &&
      sd_bus_message_skip(reply, "a((ssss)a(siiddada{sv})a{sv})") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(iiduba(ssss)a{sv})") > 0) {
    while (sd_bus_message_enter_container(reply, 'r', "iiduba(ssss)a{sv}") > 0) {
      int x = 0, y = 0, primary = 0;
      double scale = 1;
      std::uint32_t transform = 0;
      LogicalMonitor m;
      sd_bus_message_read(reply, "iidub", &x, &y, &scale, &transform, &primary);
      if (sd_bus_message_enter_container(reply, 'a', "(ssss)") > 0) {
        const char *connector = nullptr, *vendor = nullptr, *product = nullptr,
                   *serialText = nullptr;
        while (sd_bus_message_read(reply, "(ssss)", &connector, &vendor, &product, &serialText) >
               0) {
          if (m.connector.empty() && connector) m.connector = connector;
        }
        sd_bus_message_exit_container(reply);
      }
      sd_bus_message_skip(reply, "a{sv}");
      sd_bus_message_exit_container(reply);
      m.x = x, m.y = y, m.primary = primary != 0;
      if (m.connector.empty()) continue;
      if (m.primary) {
        monitors.insert(monitors.begin(), m);
      } else {
        monitors.push_back(m);
      }
    }
  }
  sd_bus_message_unref(reply);
  return monitors;
}

int onStreamAdded(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* stream = static_cast<CursorStream*>(data);
  std::uint32_t node = 0;
  if (sd_bus_message_read(m, "u", &node) >= 0) stream->node = node;
  return 0;
}

int onClosed(sd_bus_message*, void* data, sd_bus_error*) {
  static_cast<CursorSession*>(data)->closed = true;
  return 0;
}

// The stream's logical place from its Parameters ("position", "size").
void readPlace(sd_bus* bus, CursorStream& stream) {
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus, kScreenCastName, stream.path.c_str(), kStreamInterface, "Parameters",
                          nullptr, &reply, "a{sv}") < 0) {
    sd_bus_message_unref(reply);
    return;
  }
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key = nullptr;
      int a = 0, b = 0;
      sd_bus_message_read(reply, "s", &key);
      bool position = key && std::strcmp(key, "position") == 0;
      bool size = key && std::strcmp(key, "size") == 0;
      if ((position || size) && sd_bus_message_read(reply, "v", "(ii)", &a, &b) >= 0) {
        if (position) stream.place.x = a, stream.place.y = b;
        if (size) stream.place.width = a, stream.place.height = b;
      } else {
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
  }
  sd_bus_message_unref(reply);
}

bool allNamed(const CursorSession& session) {
  for (const CursorStream& s : session.streams) {
    if (s.node == 0) return false;
  }
  return true;
}

}  // namespace

bool screenCastOnBus(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                         kScreenCastName) >= 0) {
    sd_bus_message_read(reply, "b", &owned);
  }
  sd_bus_message_unref(reply);
  return owned != 0;
}

CursorSession::~CursorSession() {
  for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
}

std::unique_ptr<CursorSession> startCursorSession(sd_bus* bus, double seconds, std::string& why) {
  auto session = std::make_unique<CursorSession>();
  session->bus = bus;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // No properties: a session of its own, with no RemoteDesktop session and
  // so no input rights.
  int r = sd_bus_call_method(bus, kScreenCastName, kScreenCastPath, kScreenCastName,
                             "CreateSession", &error, &reply, "a{sv}", 0);
  const char* path = nullptr;
  if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0 || !path) {
    why = "mutter refused a ScreenCast session: " + errorText(error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return nullptr;
  }
  session->path = path;
  sd_bus_message_unref(reply);
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus, &slot, kScreenCastName, session->path.c_str(), kSessionInterface,
                          "Closed", onClosed, session.get()) >= 0) {
    session->slots.push_back(slot);
  }

  std::vector<LogicalMonitor> monitors = logicalMonitors(bus);
  if (monitors.empty()) monitors.push_back({});  // "": mutter's primary monitor
  session->streams.reserve(monitors.size());     // the signal handlers hold pointers into it
  for (const LogicalMonitor& m : monitors) {
    reply = nullptr;
    r = sd_bus_call_method(bus, kScreenCastName, session->path.c_str(), kSessionInterface,
                           "RecordMonitor", &error, &reply, "sa{sv}", m.connector.c_str(), 1,
                           "cursor-mode", "u", kCursorMetadata);
    path = nullptr;
    if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0 || !path) {
      why = "mutter refused to record monitor " + m.connector + ": " + errorText(error, r);
      sd_bus_error_free(&error);
      sd_bus_message_unref(reply);
      stopCursorSession(*session);
      return nullptr;
    }
    CursorStream& stream = session->streams.emplace_back();
    stream.path = path;
    stream.place.x = m.x, stream.place.y = m.y;
    sd_bus_message_unref(reply);
    slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, kScreenCastName, stream.path.c_str(), kStreamInterface,
                            "PipeWireStreamAdded", onStreamAdded, &stream) >= 0) {
      session->slots.push_back(slot);
    }
  }

  r = sd_bus_call_method(bus, kScreenCastName, session->path.c_str(), kSessionInterface, "Start",
                         &error, nullptr, "");
  if (r < 0) {
    why = "mutter did not start the ScreenCast session: " + errorText(error, r);
    sd_bus_error_free(&error);
    stopCursorSession(*session);
    return nullptr;
  }
  double deadline = now() + seconds;
  while (!allNamed(*session) && !session->closed) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    double left = deadline - now();
    if (left <= 0) break;
    if (sd_bus_wait(bus, static_cast<std::uint64_t>(left * 1e6)) < 0) break;
  }
  if (!allNamed(*session)) {
    why = "mutter named no PipeWire node for the screen-cast streams";
    stopCursorSession(*session);
    return nullptr;
  }
  for (CursorStream& s : session->streams) readPlace(bus, s);
  return session;
}

void stopCursorSession(CursorSession& session) {
  if (session.closed || session.path.empty()) return;
  session.closed = true;
  // A call without waiting for its answer: the tool may be on its way out.
  sd_bus_message* request = nullptr;
  if (sd_bus_message_new_method_call(session.bus, &request, kScreenCastName, session.path.c_str(),
                                     kSessionInterface, "Stop") >= 0) {
    sd_bus_send(session.bus, request, nullptr);
    sd_bus_flush(session.bus);
  }
  sd_bus_message_unref(request);
}

}  // namespace gnome
