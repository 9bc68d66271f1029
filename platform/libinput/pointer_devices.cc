// libinput on the seat's udev devices, with an open callback that opens
// nothing but pointers.
#include "platform/libinput/pointer_devices.h"

#include <fcntl.h>
#include <libinput.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/libinput/pointer_units.h"

namespace pointers {

namespace {

udev* udevContext = nullptr;
libinput* context = nullptr;
// The devices open now, by descriptor, and the nodes refused; the first
// error that kept a pointer unread, for the message at start-up.
std::vector<std::pair<int, std::string>> opened;
std::vector<std::string> refused;
// libinput's devices, each with a reference of ours, for the user's settings.
std::vector<libinput_device*> devices;
std::function<DeviceSettings(DeviceKind)> configured;
int firstOpenError = 0;
std::string firstOpenErrorPath;

std::string nodeName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* udevProperty(const char* name, void* device) {
  return udev_device_get_property_value(static_cast<udev_device*>(device), name);
}

// The udev device whose node is `path`, looked up among the input devices
// (by name, not by the node's device number, which a stat of the path gives
// only for a real node). nullptr when there is none; the caller unrefs it.
udev_device* deviceAt(const char* path) {
  udev_enumerate* e = udev_enumerate_new(udevContext);
  if (!e) return nullptr;
  udev_enumerate_add_match_subsystem(e, "input");
  udev_enumerate_add_match_property(e, "DEVNAME", path);
  udev_enumerate_scan_devices(e);
  udev_device* found = nullptr;
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry && !found;
       entry = udev_list_entry_get_next(entry)) {
    udev_device* d = udev_device_new_from_syspath(udevContext, udev_list_entry_get_name(entry));
    const char* node = d ? udev_device_get_devnode(d) : nullptr;
    if (node && std::strcmp(node, path) == 0) {
      found = d;
    } else if (d) {
      udev_device_unref(d);
    }
  }
  udev_enumerate_unref(e);
  return found;
}

int openRestricted(const char* path, int flags, void*) {
  udev_device* device = deviceAt(path);
  bool pointer = device && isPointer(udevProperty, device);
  if (device) udev_device_unref(device);
  if (!pointer) {
    // libinput offers every input device of the seat: keyboards are not ours.
    refused.push_back(nodeName(path));
    return -EPERM;
  }
  int fd = open(path, (flags & ~O_ACCMODE) | O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (!firstOpenError) {
      firstOpenError = errno;
      firstOpenErrorPath = path;
    }
    return -errno;
  }
  opened.emplace_back(fd, nodeName(path));
  return fd;
}

void closeRestricted(int fd, void*) {
  opened.erase(
      std::remove_if(opened.begin(), opened.end(), [fd](const auto& o) { return o.first == fd; }),
      opened.end());
  close(fd);
}

const libinput_interface kInterface = {openRestricted, closeRestricted};

// libinput reports each refused device as an error; they are expected.
void quiet(libinput*, libinput_log_priority, const char*, va_list) {}

// A property udev gives the device or its parent, as a compositor looks it up.
bool udevMarks(udev_device* device, const char* property) {
  if (udev_device_get_property_value(device, property)) return true;
  udev_device* parent = udev_device_get_parent(device);  // owned by `device`
  return parent && udev_device_get_property_value(parent, property);
}

DeviceKind kindOf(libinput_device* device) {
  if (libinput_device_config_tap_get_finger_count(device) > 0) return DeviceKind::kTouchpad;
  DeviceKind kind = DeviceKind::kMouse;
  if (udev_device* u = libinput_device_get_udev_device(device)) {
    if (udevMarks(u, "ID_INPUT_TRACKBALL")) {
      kind = DeviceKind::kTrackball;
    } else if (udevMarks(u, "ID_INPUT_POINTINGSTICK")) {
      kind = DeviceKind::kPointingStick;
    }
    udev_device_unref(u);
  }
  return kind;
}

void configure(libinput_device* device) {
  if (!configured) return;
  DeviceSettings s = configured(kindOf(device));
  // A device switched off gives nothing (libinput closes it until it is
  // switched on again).
  libinput_config_send_events_mode mode =
      !s.enabled                  ? LIBINPUT_CONFIG_SEND_EVENTS_DISABLED
      : s.disabledOnExternalMouse ? LIBINPUT_CONFIG_SEND_EVENTS_DISABLED_ON_EXTERNAL_MOUSE
                                  : LIBINPUT_CONFIG_SEND_EVENTS_ENABLED;
  if (mode == LIBINPUT_CONFIG_SEND_EVENTS_ENABLED ||
      (libinput_device_config_send_events_get_modes(device) & mode)) {
    libinput_device_config_send_events_set_mode(device, mode);
  }
  if (libinput_device_config_left_handed_is_available(device)) {
    libinput_device_config_left_handed_set(device, s.leftHanded);
  }
  if (libinput_device_config_scroll_has_natural_scroll(device)) {
    libinput_device_config_scroll_set_natural_scroll_enabled(device, s.naturalScroll);
  }
  if (libinput_device_config_tap_get_finger_count(device) > 0) {
    libinput_device_config_tap_set_enabled(
        device, s.tapToClick ? LIBINPUT_CONFIG_TAP_ENABLED : LIBINPUT_CONFIG_TAP_DISABLED);
    libinput_device_config_tap_set_button_map(
        device, s.tapLeftMiddleRight ? LIBINPUT_CONFIG_TAP_MAP_LMR : LIBINPUT_CONFIG_TAP_MAP_LRM);
  }
}

double seconds(std::uint64_t usec) { return static_cast<double>(usec) / 1e6; }

void takeScroll(libinput_event_pointer* p, double dy, std::vector<PointerEvent>& out,
                const char* device) {
  if (dy == 0) return;  // a scroll's end, or a sideways one
  PointerEvent e;
  e.kind = PointerEvent::Kind::kScroll;
  e.time = seconds(libinput_event_pointer_get_time_usec(p));
  e.dy = dy;
  e.device = device;
  out.push_back(std::move(e));
}

void take(libinput_event* event, std::vector<PointerEvent>& out) {
  libinput_event_type type = libinput_event_get_type(event);
  libinput_device* device = libinput_event_get_device(event);
  const char* name = libinput_device_get_sysname(device);
  libinput_event_pointer* p = libinput_event_get_pointer_event(event);
  constexpr auto vertical = LIBINPUT_POINTER_AXIS_SCROLL_VERTICAL;
  switch (type) {
    case LIBINPUT_EVENT_DEVICE_ADDED:
      devices.push_back(libinput_device_ref(device));
      configure(device);
      break;
    case LIBINPUT_EVENT_DEVICE_REMOVED: {
      auto it = std::find(devices.begin(), devices.end(), device);
      if (it != devices.end()) {
        libinput_device_unref(*it);
        devices.erase(it);
      }
      break;
    }
    case LIBINPUT_EVENT_POINTER_MOTION:
    case LIBINPUT_EVENT_POINTER_MOTION_ABSOLUTE: {
      PointerEvent e;
      e.time = seconds(libinput_event_pointer_get_time_usec(p));
      e.device = name;
      out.push_back(std::move(e));
      break;
    }
    case LIBINPUT_EVENT_POINTER_BUTTON: {
      PointerEvent e;
      e.kind = PointerEvent::Kind::kButton;
      e.time = seconds(libinput_event_pointer_get_time_usec(p));
      e.button = libinput_event_pointer_get_button(p);
      e.pressed = libinput_event_pointer_get_button_state(p) == LIBINPUT_BUTTON_STATE_PRESSED;
      e.device = name;
      out.push_back(std::move(e));
      break;
    }
    case LIBINPUT_EVENT_POINTER_SCROLL_WHEEL:
      if (libinput_event_pointer_has_axis(p, vertical)) {
        takeScroll(p, wheelAmount(libinput_event_pointer_get_scroll_value_v120(p, vertical)), out,
                   name);
      }
      break;
    case LIBINPUT_EVENT_POINTER_SCROLL_FINGER:
    case LIBINPUT_EVENT_POINTER_SCROLL_CONTINUOUS:
      if (libinput_event_pointer_has_axis(p, vertical)) {
        takeScroll(p, fingerAmount(libinput_event_pointer_get_scroll_value(p, vertical)), out,
                   name);
      }
      break;
    default:
      // The old-style axis events (the three above carry
      // the same scrolling), gestures, touch, tablets, keys: nothing.
      break;
  }
}

}  // namespace

bool isPointer(const char* (*property)(const char* name, void* context), void* context) {
  auto set = [&](const char* name) {
    const char* v = property(name, context);
    return v && std::strcmp(v, "1") == 0;
  };
  if (set("ID_INPUT_KEYBOARD")) return false;
  return set("ID_INPUT_MOUSE") || set("ID_INPUT_TOUCHPAD") || set("ID_INPUT_POINTINGSTICK") ||
         set("ID_INPUT_TRACKBALL");
}

std::optional<std::string> openPointerDevices() {
  if (context) return std::nullopt;
  udevContext = udev_new();
  if (!udevContext) return "udev could not be asked for the input devices";
  context = libinput_udev_create_context(&kInterface, nullptr, udevContext);
  if (!context) return "libinput could not be started";
  libinput_log_set_handler(context, quiet);
  const char* seat = std::getenv("XDG_SEAT");
  if (libinput_udev_assign_seat(context, seat && *seat ? seat : "seat0") != 0) {
    return "libinput could not take the seat's input devices";
  }
  // The devices there now were opened by assign_seat; their arrivals wait
  // in the queue and tell nothing more.
  libinput_dispatch(context);
  std::vector<PointerEvent> ignored;
  readPointerDevices(ignored);
  if (!opened.empty()) return std::nullopt;
  if (firstOpenError == EACCES || firstOpenError == EPERM) {
    return "the pointer devices cannot be read (" + firstOpenErrorPath +
           ": permission denied): add the user to the \"input\" group (sudo usermod -aG input "
           "$USER, then log in again)";
  }
  if (firstOpenError) {
    return "the pointer device " + firstOpenErrorPath +
           " cannot be opened: " + std::strerror(firstOpenError);
  }
  return "no pointer device was found on the seat (no mouse, touchpad, pointing stick or "
         "trackball in udev's input devices)";
}

int pointerDevicesFd() { return context ? libinput_get_fd(context) : -1; }

void readPointerDevices(std::vector<PointerEvent>& out) {
  if (!context) return;
  libinput_dispatch(context);
  while (libinput_event* event = libinput_get_event(context)) {
    take(event, out);
    libinput_event_destroy(event);
  }
}

void configurePointerDevices(std::function<DeviceSettings(DeviceKind kind)> settingsOf) {
  configured = std::move(settingsOf);
  for (libinput_device* d : devices) configure(d);
}

std::vector<std::string> openedPointerDevices() {
  std::vector<std::string> names;
  for (const auto& o : opened) names.push_back(o.second);
  return names;
}
std::vector<std::string> refusedDevices() { return refused; }

}  // namespace pointers
