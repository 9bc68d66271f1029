// Descriptions of the rig's emulated evdev devices: what umockdev is told
// about them (sysfs, ioctl answers), the udev database entry that makes them
// initialised, and udev's message announcing them. Pure functions.
#include "tests/input_rig_devices.h"

#include <arpa/inet.h>
#include <linux/input.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

namespace e2e {

namespace {

// A bit set as the kernel hands it out: little-endian 64-bit words.
std::vector<uint64_t> bitWords(const std::vector<uint16_t>& bits, std::size_t bytes) {
  std::vector<uint64_t> words((bytes + 7) / 8, 0);
  for (uint16_t b : bits) {
    if (b / 64 < words.size()) words[b / 64] |= uint64_t{1} << (b % 64);
  }
  return words;
}

std::string hexBytes(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string hexBits(const std::vector<uint16_t>& bits, std::size_t bytes) {
  std::vector<uint64_t> words = bitWords(bits, bytes);
  return hexBytes(words.data(), bytes);
}

// The same bit set as sysfs prints it: hex words, most significant first.
std::string sysfsBits(const std::vector<uint16_t>& bits) {
  std::vector<uint64_t> words = bitWords(bits, 96);
  std::size_t top = words.size();
  while (top > 1 && words[top - 1] == 0) --top;
  std::string out;
  char word[20];
  for (std::size_t i = top; i-- > 0;) {
    std::snprintf(word, sizeof word, "%llx", static_cast<unsigned long long>(words[i]));
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string hexText(const std::string& text, std::size_t size) {
  std::string buf(size, '\0');
  buf.replace(0, std::min(text.size(), size - 1), text.substr(0, size - 1));
  return hexBytes(buf.data(), size);
}

std::vector<uint16_t> eventTypes(const DeviceSpec& desc) {
  std::vector<uint16_t> types = {EV_SYN};
  if (!desc.keys.empty()) types.push_back(EV_KEY);
  if (!desc.rels.empty()) types.push_back(EV_REL);
  if (!desc.abs.empty()) types.push_back(EV_ABS);
  return types;
}

std::vector<uint16_t> absCodes(const DeviceSpec& desc) {
  std::vector<uint16_t> codes;
  for (const AbsAxis& a : desc.abs) codes.push_back(a.code);
  return codes;
}

// libudev's hash of a property value, which a monitor's filter compares.
uint32_t udevHash(const std::string& text) {
  const uint32_t m = 0x5bd1e995;
  uint32_t h = static_cast<uint32_t>(text.size());
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = text.size();
  for (; len >= 4; data += 4, len -= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
  }
  switch (len) {
    case 3:
      h ^= static_cast<uint32_t>(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= data[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace

int eventMinor(const DeviceSpec& desc) { return kEventMinorBase + desc.event; }

// The device and its event node as umockdev's text format describes them.
std::string sysfsDescription(const DeviceSpec& desc) {
  std::string n = std::to_string(desc.event);
  std::string minor = std::to_string(eventMinor(desc));
  std::ostringstream s;
  s << "P: /devices/virtual/input/input" << n << "/event" << n << "\n"
    << "N: input/event" << n << "\n"
    << "E: DEVNAME=/dev/input/event" << n << "\n";
  for (const std::string& p : desc.udev) s << "E: " << p << "\n";
  s << "E: MAJOR=" << kInputMajor << "\nE: MINOR=" << minor << "\nE: SUBSYSTEM=input\n"
    << "A: dev=" << kInputMajor << ":" << minor << "\n\n";
  char product[64];
  std::snprintf(product, sizeof product, "%x/%x/%x/1", desc.bus, desc.vendor, desc.product);
  s << "P: /devices/virtual/input/input" << n << "\n"
    << "E: NAME=\"" << desc.name << "\"\n"
    << "E: PRODUCT=" << product << "\n"
    << "E: PROP=" << sysfsBits(desc.props) << "\n"
    << "E: EV=" << sysfsBits(eventTypes(desc)) << "\n";
  if (!desc.keys.empty()) s << "E: KEY=" << sysfsBits(desc.keys) << "\n";
  if (!desc.rels.empty()) s << "E: REL=" << sysfsBits(desc.rels) << "\n";
  if (!desc.abs.empty()) s << "E: ABS=" << sysfsBits(absCodes(desc)) << "\n";
  for (const std::string& p : desc.udev) s << "E: " << p << "\n";
  s << "E: SUBSYSTEM=input\n"
    << "A: name=" << desc.name << "\n"
    << "A: phys=trelk-rig/input" << n << "\n"
    << "A: uniq=\n"
    << "A: properties=" << sysfsBits(desc.props) << "\n"
    << "A: capabilities/ev=" << sysfsBits(eventTypes(desc)) << "\n"
    << "A: capabilities/key=" << sysfsBits(desc.keys) << "\n"
    << "A: capabilities/rel=" << sysfsBits(desc.rels) << "\n"
    << "A: capabilities/abs=" << sysfsBits(absCodes(desc)) << "\n"
    << "A: capabilities/msc=0\nA: capabilities/sw=0\nA: capabilities/led=0\n"
    << "A: capabilities/snd=0\nA: capabilities/ff=0\n"
    << "A: id/bustype=" << std::hex << desc.bus << "\nA: id/vendor=" << desc.vendor
    << "\nA: id/product=" << desc.product << std::dec << "\nA: id/version=1\n\n";
  return s.str();
}

// umockdev answers a request only when its size is the recorded one, so each
// size is the one libevdev asks with: 255 bytes for texts, its bit arrays'
// sizes, and slot values for 60 slots.
namespace {
constexpr std::size_t kTextSize = 255;
constexpr std::size_t kMtSlotsAsked = 60;
}  // namespace

std::string ioctlDescription(const DeviceSpec& desc) {
  std::ostringstream s;
  std::string name = desc.name;
  std::string phys = "trelk-rig/input" + std::to_string(desc.event);
  uint16_t id[4] = {desc.bus, desc.vendor, desc.product, 1};
  uint32_t version = 0x010001;
  s << "@DEV /dev/input/event" << desc.event << "\n"
    << "EVIOCGVERSION 0 " << hexBytes(&version, 4) << "\n"
    << "EVIOCGID 0 " << hexBytes(id, sizeof id) << "\n"
    << "EVIOCGNAME(0) " << name.size() + 1 << " " << hexText(name, kTextSize) << "\n"
    << "EVIOCGPHYS(0) " << phys.size() + 1 << " " << hexText(phys, kTextSize) << "\n"
    << "EVIOCGUNIQ(0) 1 " << hexText("", kTextSize) << "\n"
    << "EVIOCGPROP(0) 8 " << hexBits(desc.props, 8) << "\n"
    << "EVIOCGBIT(0) 8 " << hexBits(eventTypes(desc), 8) << "\n"
    << "EVIOCGBIT(1) 96 " << hexBits(desc.keys, 96) << "\n"
    << "EVIOCGBIT(2) 8 " << hexBits(desc.rels, 8) << "\n"
    << "EVIOCGBIT(3) 8 " << hexBits(absCodes(desc), 8) << "\n"
    << "EVIOCGBIT(4) 8 " << hexBits({}, 8) << "\n"
    << "EVIOCGBIT(5) 8 " << hexBits({}, 8) << "\n"
    << "EVIOCGBIT(17) 8 " << hexBits({}, 8) << "\n"
    << "EVIOCGBIT(18) 8 " << hexBits({}, 8) << "\n"
    << "EVIOCGBIT(21) 16 " << hexBits({}, 16) << "\n"
    << "EVIOCGKEY(0) 96 " << hexBits({}, 96) << "\n"
    << "EVIOCGLED(0) 8 " << hexBits({}, 8) << "\n"
    << "EVIOCGSW(0) 8 " << hexBits({}, 8) << "\n";
  for (const AbsAxis& a : desc.abs) {
    int32_t info[6] = {0, a.minimum, a.maximum, 0, 0, a.resolution};
    if (a.code == ABS_MT_TRACKING_ID) info[0] = -1;
    s << "EVIOCGABS";
    if (a.code != 0) s << "(" << a.code << ")";
    s << " 0 " << hexBytes(info, sizeof info) << "\n";
  }
  if (desc.slots > 0) {
    for (const AbsAxis& a : desc.abs) {
      if (a.code <= ABS_MT_SLOT) continue;
      std::vector<int32_t> layout(kMtSlotsAsked + 1, a.code == ABS_MT_TRACKING_ID ? -1 : 0);
      layout[0] = a.code;
      s << "EVIOCGMTSLOTS(0) 0 " << hexBytes(layout.data(), layout.size() * 4) << "\n";
    }
  }
  return s.str();
}

// The udev database entry that marks the device as initialised.
std::string udevDatabase(const DeviceSpec& desc) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::ostringstream s;
  s << "I:" << ts.tv_sec * 1000000LL + ts.tv_nsec / 1000 << "\n";
  for (const std::string& p : desc.udev) s << "E:" << p << "\n";
  s << "G:seat\nQ:seat\nV:1\n";
  return s.str();
}

DeviceSpec mouseSpec(const std::string& name, int event) {
  DeviceSpec desc;
  desc.name = name;
  desc.event = event;
  desc.product = static_cast<uint16_t>(0x0100 + event);
  desc.keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
  desc.rels = {REL_X, REL_Y, REL_HWHEEL, REL_WHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};
  desc.udev = {"ID_INPUT=1", "ID_INPUT_MOUSE=1", "ID_BUS=usb"};
  return desc;
}

DeviceSpec touchpadSpec(const std::string& name, int event) {
  DeviceSpec desc;
  desc.name = name;
  desc.event = event;
  desc.bus = 0x18;  // I2C: an internal touchpad
  desc.product = static_cast<uint16_t>(0x0200 + event);
  desc.keys = {BTN_LEFT, BTN_TOOL_FINGER, BTN_TOUCH, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP};
  desc.abs = {{ABS_X, 0, 4000, 40},
              {ABS_Y, 0, 2600, 40},
              {ABS_MT_SLOT, 0, 1, 0},
              {ABS_MT_POSITION_X, 0, 4000, 40},
              {ABS_MT_POSITION_Y, 0, 2600, 40},
              {ABS_MT_TRACKING_ID, 0, 65535, 0}};
  desc.slots = 2;
  desc.props = {INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD};
  desc.udev = {"ID_INPUT=1", "ID_INPUT_TOUCHPAD=1", "ID_INPUT_WIDTH_MM=100",
               "ID_INPUT_HEIGHT_MM=65"};
  return desc;
}

DeviceSpec keyboardSpec(const std::string& name, int event) {
  DeviceSpec desc;
  desc.name = name;
  desc.event = event;
  desc.product = static_cast<uint16_t>(0x0300 + event);
  for (uint16_t k = KEY_ESC; k <= KEY_KPDOT; ++k) desc.keys.push_back(k);
  desc.udev = {"ID_INPUT=1", "ID_INPUT_KEY=1", "ID_INPUT_KEYBOARD=1", "ID_BUS=usb"};
  return desc;
}

std::string udevMessage(const DeviceSpec& desc, const std::string& action, uint64_t seqnum) {
  std::string n = std::to_string(desc.event);
  std::vector<std::string> props = {
      "ACTION=" + action,
      "DEVPATH=/devices/virtual/input/input" + n + "/event" + n,
      "SUBSYSTEM=input",
      "DEVNAME=/dev/input/event" + n,
      "SEQNUM=" + std::to_string(seqnum),
      "MAJOR=" + std::to_string(kInputMajor),
      "MINOR=" + std::to_string(eventMinor(desc)),
      "USEC_INITIALIZED=1",
  };
  for (const std::string& p : desc.udev) props.push_back(p);
  std::string text;
  for (const std::string& p : props) text += p + '\0';
  // libudev's header: "libudev", its magic, and where the properties lie.
  struct Header {
    char prefix[8] = "libudev";
    uint32_t magic = htonl(0xfeedcafe);
    uint32_t headerSize = sizeof(Header);
    uint32_t propertiesOffset = sizeof(Header);
    uint32_t propertiesLength = 0;
    uint32_t subsystemHash = htonl(udevHash("input"));
    uint32_t devtypeHash = 0;
    uint32_t tagBloomHigh = 0;
    uint32_t tagBloomLow = 0;
  } header;
  header.propertiesLength = static_cast<uint32_t>(text.size());
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + text;
}

}  // namespace e2e
