// Descriptions of the input rig's emulated evdev devices, made from one
// record per device: its sysfs and udev description in umockdev's text
// format, its answers to the evdev ioctls, its udev database entry, and the
// udev message that announces it. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// evdev character devices are major 13, event nodes from minor 64 up.
constexpr int kInputMajor = 13;
constexpr int kEventMinorBase = 64;

// An absolute axis as EVIOCGABS describes it; resolution in units per mm.
struct AbsAxis {
  uint16_t code = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t resolution = 0;
};

// What an emulated device claims to be: its sysfs and udev description and
// its answers to the evdev ioctls are all made from this.
struct DeviceSpec {
  std::string name;  // X lists the device under this name
  int event = 0;     // the node is /dev/input/event<event>
  uint16_t bus = 0x03, vendor = 0x7e1c, product = 0x0001;
  std::vector<uint16_t> keys;     // EV_KEY codes
  std::vector<uint16_t> rels;     // EV_REL codes
  std::vector<AbsAxis> abs;       // EV_ABS axes
  int slots = 0;                  // multi-touch slots (ABS_MT_SLOT's maximum + 1)
  std::vector<uint16_t> props;    // INPUT_PROP_* bits
  std::vector<std::string> udev;  // udev properties, "ID_INPUT_MOUSE=1"
};

// The minor device number of the device's event node.
int eventMinor(const DeviceSpec& desc);

// The device (/sys/devices/virtual/input/inputN) and its event node as
// umockdev's text format describes them.
std::string sysfsDescription(const DeviceSpec& desc);
// The answers to the evdev ioctls that libevdev asks when it opens a device,
// in umockdev's ioctl record format.
std::string ioctlDescription(const DeviceSpec& desc);
// The udev database entry (/run/udev/data/c13:M) that marks the device as
// initialised and carries its udev properties.
std::string udevDatabase(const DeviceSpec& desc);
// udevd's message to its monitors that the device's event node came
// (action "add") or went ("remove"): libudev's header, then every property.
std::string udevMessage(const DeviceSpec& desc, const std::string& action, uint64_t seqnum);

// The rig's wheel mouse and touchpad, named so, as /dev/input/event<event>.
DeviceSpec mouseSpec(const std::string& name, int event);
DeviceSpec touchpadSpec(const std::string& name, int event);
// A keyboard (the letters, Enter, Shift), ID_INPUT_KEYBOARD, for the tests
// that nothing reading pointers opens it.
DeviceSpec keyboardSpec(const std::string& name, int event);

}  // namespace e2e
