#include "platform/x11/device_decode.h"
#include "platform/x11/pointer_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

// The server's XInput first event as Xorg 21.1.7 on the rig gives it.
constexpr std::uint8_t kFirst = 66;
const DeviceEventCodes kCodes = deviceEventCodes(kFirst);
constexpr std::uint8_t kMoreEvents = 0x80;

using Bytes = std::array<std::uint8_t, 32>;

// A DeviceMotionNotify or DeviceButtonPress: type, detail, time, root x/y,
// device id (with the flag that says valuator events follow).
Bytes pointerEvent(std::uint8_t type, std::uint8_t detail, std::uint32_t time,
                   std::uint8_t device) {
  Bytes b{};
  b[0] = type;
  b[1] = detail;
  b[2] = 0x12, b[3] = 0x34;  // sequence
  std::memcpy(&b[4], &time, 4);
  b[31] = device;
  return b;
}

// A DeviceValuator as the server sends it.
Bytes valuatorEvent(std::uint8_t device, std::uint8_t first, std::vector<std::int32_t> values) {
  Bytes b{};
  b[0] = kFirst;
  b[1] = device;
  b[2] = 0x12, b[3] = 0x34;  // sequence
  b[4] = 0x10, b[5] = 0x00;  // state
  b[6] = static_cast<std::uint8_t>(values.size());
  b[7] = first;
  if (!values.empty())
    std::memcpy(&b[8], values.data(), 4 * std::min<std::size_t>(values.size(), 6));
  return b;
}

Bytes coreEvent(std::uint8_t type, std::uint32_t time) {
  Bytes b{};
  b[0] = type;
  std::memcpy(&b[4], &time, 4);
  return b;
}

TEST(DeviceDecode, CodesFollowTheFirstEvent) {
  EXPECT_EQ(kCodes.valuator, 66);
  EXPECT_EQ(kCodes.buttonPress, 69);
  EXPECT_EQ(kCodes.motion, 71);
  EXPECT_FALSE(deviceEventCodes(0).present);
}

// A MappingNotify delivered to the tool, recorded in the stream; `request`
// 2 is the pointer mapping.
Bytes mappingNotify(std::uint8_t request) {
  Bytes b{};
  b[0] = 34;
  b[4] = request;
  return b;
}

// What the reader queues of a stream as the server records it: the slave's
// events, the core event, the master's copies.
TEST(DeviceDecode, ReaderQueuesScrollValuatorsAndCorePressesWithWhatTheyNeed) {
  struct Case {
    const char* what;
    Bytes in;
    bool queued;
    std::optional<std::uint8_t> source = std::nullopt;  // of a core press
  };
  const Case cases[] = {
      {"slave motion", pointerEvent(71, 0, 1000, 6 | kMoreEvents), false},
      {"its x", valuatorEvent(6, 0, {645}), false},
      {"core motion", coreEvent(6, 1000), true},
      {"master's motion", pointerEvent(71, 0, 1000, 2 | kMoreEvents), false},
      {"master's x and y", valuatorEvent(2, 0, {645, 400}), false},
      {"slave scroll motion", pointerEvent(71, 0, 2000, 6 | kMoreEvents), false},
      {"its scroll valuator", valuatorEvent(6, 3, {120}), true},
      {"slave press", pointerEvent(69, 5, 2000, 6), false},
      {"core press", coreEvent(4, 2000), true, 6},
      {"master's press", pointerEvent(69, 5, 2000, 2), false},
      {"core release", coreEvent(5, 2000), true},
      {"XTest's press", pointerEvent(69, 4, 2500, 4), false},
      {"its core press", coreEvent(4, 2500), true, 4},
      {"a core press with no press of a device before it", coreEvent(4, 2600), true},
      {"touchpad motion", pointerEvent(71, 0, 3000, 7 | kMoreEvents), false},
      {"both scroll valuators", valuatorEvent(7, 2, {0, 841}), true},
      {"x, y and a third valuator", valuatorEvent(7, 0, {1, 2, 3}), false},
      {"the touchpad's scroll valuators at rest", valuatorEvent(7, 2, {9, 841}), false},
      {"its vertical one moved", valuatorEvent(7, 2, {9, 900}), true},
      {"the master's copy of it", valuatorEvent(2, 2, {9, 900}), false},
      {"a release", pointerEvent(70, 5, 3000, 6), false},
      {"a key", pointerEvent(67, 38, 3000, 6), false},
      {"the pointer mapping changed", mappingNotify(2), true},
      {"the keyboard mapping changed", mappingNotify(1), true},
  };
  ScrollValuators scroll;
  scroll.set(6, 3);
  scroll.set(7, 3);
  ReaderState state;
  std::uint32_t wantTime = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes e = c.in;
    bool timed = c.in[0] != kFirst && c.in[0] != 70 && c.in[0] != 67 && c.in[0] != 34;
    if (timed) std::memcpy(&wantTime, &c.in[4], 4);
    EXPECT_EQ(admitRecorded(e, kCodes, scroll, state), c.queued);
    if (!c.queued) continue;
    if (c.in[0] == kFirst) {
      auto v = readValuatorEvent(e, kCodes);
      ASSERT_TRUE(v);
      EXPECT_EQ(v->time, wantTime) << "the time of the event it follows";
      continue;
    }
    EXPECT_EQ(pointerMappingChanged(e), c.in[0] == 34 && c.in[4] == 2);
    EXPECT_EQ(pressSource(e), c.source);
    EXPECT_TRUE(std::equal(e.begin(), e.begin() + 31, c.in.begin()))
        << "the event itself as it came";
  }
}

// A pen brings its pressure (and tilt) with every motion, the slave's copy
// and the master's: none of it may reach the queue, where it would keep the
// motions apart and take the room of the clicks.
TEST(DeviceDecode, APensValuatorsAreNotQueued) {
  ScrollValuators scroll;
  scroll.set(6, 3);  // a wheel mouse beside the pen (device 9)
  ReaderState state;
  int queued = 0;
  for (int i = 0; i < 1000; ++i) {
    for (std::uint8_t device : {9, 2}) {
      Bytes motion = pointerEvent(71, 0, static_cast<std::uint32_t>(i), device | kMoreEvents);
      Bytes axes = valuatorEvent(device, 0, {100 + i, 200, 300 + i % 50, 10, -10, 0});
      queued += admitRecorded(motion, kCodes, scroll, state);
      queued += admitRecorded(axes, kCodes, scroll, state);
    }
  }
  EXPECT_EQ(queued, 0);
}

// The main thread starts a device afresh (it came again, its classes
// changed): the next value is handed on again, as the base of what follows.
TEST(DeviceDecode, ADeviceStartedAfreshHandsOnItsValueAgain) {
  ScrollValuators scroll;
  ReaderState state;
  auto admit = [&](std::int32_t value) {
    Bytes e = valuatorEvent(6, 3, {value});
    return admitRecorded(e, kCodes, scroll, state);
  };
  EXPECT_FALSE(admit(120)) << "no scroll valuator known yet";
  scroll.set(6, 3);
  EXPECT_TRUE(admit(120));
  EXPECT_FALSE(admit(120));
  scroll.set(6, 3);
  EXPECT_TRUE(admit(120));
  scroll.set(6, std::nullopt);
  EXPECT_FALSE(admit(240)) << "the device has gone";
  scroll.set(6, 300);
  EXPECT_FALSE(admit(240)) << "a valuator beyond what XInput 1 events number";
}

TEST(DeviceDecode, WithoutXInputOnlyCoreEventsAreQueued) {
  ReaderState state;
  Bytes press = pointerEvent(69, 4, 1, 6), core = coreEvent(4, 5),
        valuator = valuatorEvent(6, 3, {120});
  ScrollValuators scroll;
  scroll.set(6, 3);
  EXPECT_FALSE(admitRecorded(press, {}, scroll, state));
  EXPECT_TRUE(admitRecorded(core, {}, scroll, state));
  EXPECT_EQ(pressSource(core), std::nullopt);
  EXPECT_FALSE(admitRecorded(valuator, {}, scroll, state));
  EXPECT_FALSE(readValuatorEvent(valuator, {}));
}

TEST(DeviceDecode, ReadsValuatorEvents) {
  Bytes six = valuatorEvent(9 | kMoreEvents, 2, {-1, 2, -3, 4, -2147483647 - 1, 2147483647});
  std::uint32_t time = 0xfffffff0u;
  std::memcpy(&six[2], &time, 4);
  auto v = readValuatorEvent(six, kCodes);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->device, 9);
  EXPECT_EQ(v->first, 2);
  EXPECT_EQ(v->count, 6);
  EXPECT_EQ(v->time, 0xfffffff0u);
  EXPECT_EQ(v->values, (std::array<std::int32_t, 6>{-1, 2, -3, 4, -2147483647 - 1, 2147483647}));

  Bytes none = valuatorEvent(9, 2, {}), seven = valuatorEvent(9, 2, {1});
  seven[6] = 7;
  EXPECT_FALSE(readValuatorEvent(none, kCodes));
  EXPECT_FALSE(readValuatorEvent(seven, kCodes));
  EXPECT_FALSE(readValuatorEvent(coreEvent(6, 1), kCodes));
  Bytes motion = coreEvent(6, 1);
  motion[31] = 0x86;
  EXPECT_EQ(pressSource(motion), std::nullopt) << "only a press names a device";
}

// XInput 2 device classes as XIQueryDevice lists them.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
void putFixed(std::vector<std::uint8_t>& b, double v) {
  double integral = std::floor(v);
  put32(b, static_cast<std::uint32_t>(static_cast<std::int32_t>(integral)));
  put32(b, static_cast<std::uint32_t>((v - integral) * 4294967296.0));
}
void valuatorClass(std::vector<std::uint8_t>& b, std::uint16_t number, double value) {
  put16(b, 2), put16(b, 11), put16(b, 6), put16(b, number);
  put32(b, 0);                      // label
  putFixed(b, 0), putFixed(b, -1);  // min, max
  putFixed(b, value);
  put32(b, 0);  // resolution
  put32(b, 0);  // mode and padding
}
void scrollClass(std::vector<std::uint8_t>& b, std::uint16_t number, std::uint16_t type,
                 double increment) {
  put16(b, 3), put16(b, 6), put16(b, 6), put16(b, number), put16(b, type), put16(b, 0);
  put32(b, 0);  // flags
  putFixed(b, increment);
}
void buttonClass(std::vector<std::uint8_t>& b) {
  put16(b, 1), put16(b, 4), put16(b, 6), put16(b, 1);  // one button
  put32(b, 0);                                         // its state
  put32(b, 0);                                         // its label
}

TEST(DeviceDecode, ScrollClassesOfTheRigsMouse) {
  std::vector<std::uint8_t> b;
  buttonClass(b);
  valuatorClass(b, 0, 645), valuatorClass(b, 1, 400), valuatorClass(b, 2, 0);
  valuatorClass(b, 3, -123.75);
  scrollClass(b, 2, 2, 120), scrollClass(b, 3, 1, 120);
  ScrollClasses s = readScrollClasses(b, 7);
  ASSERT_TRUE(s.vertical);
  EXPECT_EQ(*s.vertical, 3);
  EXPECT_EQ(s.increment, 120);
  ASSERT_TRUE(s.value);
  EXPECT_EQ(*s.value, -123.75);
  EXPECT_TRUE(s.horizontal);
}

TEST(DeviceDecode, ScrollClassesThatCannotBeUsed) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int count;
    bool vertical, horizontal;
  };
  std::vector<std::uint8_t> xtest, zero, cut, scrollFirst, horizontalOnly, longer;
  buttonClass(xtest), valuatorClass(xtest, 0, 1), valuatorClass(xtest, 1, 1);
  scrollClass(zero, 3, 1, 0);
  scrollClass(cut, 3, 1, 120);
  cut.resize(cut.size() - 1);
  scrollClass(scrollFirst, 3, 1, -1.5), valuatorClass(scrollFirst, 3, 7);
  scrollClass(horizontalOnly, 2, 2, 120);
  scrollClass(longer, 3, 1, 120);
  longer[2] = 7;  // a class longer than the bytes left
  const Case cases[] = {
      {"XTest: buttons and two valuators", xtest, 3, false, false},
      {"an increment of zero", zero, 1, false, false},
      {"a class cut short", cut, 1, false, false},
      {"a length past the end", longer, 1, false, false},
      {"fewer classes than bytes", scrollFirst, 0, false, false},
      {"a negative increment, the valuator after it", scrollFirst, 2, true, false},
      {"sideways only", horizontalOnly, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScrollClasses s = readScrollClasses(c.bytes, c.count);
    EXPECT_EQ(s.vertical.has_value(), c.vertical);
    EXPECT_EQ(s.horizontal, c.horizontal);
  }
  ScrollClasses s = readScrollClasses(scrollFirst, 2);
  EXPECT_EQ(s.increment, -1.5);
  EXPECT_EQ(s.value, 7);
}

ValuatorEvent valuators(std::uint8_t first, std::vector<std::int32_t> values) {
  ValuatorEvent v;
  v.first = first;
  v.count = static_cast<std::uint8_t>(values.size());
  std::copy(values.begin(), values.end(), v.values.begin());
  return v;
}

// One device's valuator events in turn, with the amount each gives and
// whether the made-up button after it stands for an amount written.
TEST(DeviceDecode, ScrollStepsAndTheButtonsMadeUpFromThem) {
  struct Step {
    const char* what;
    ValuatorEvent event;
    std::optional<double> dy;
    bool madeUpDropped;  // for a core press 5 after it
  };
  const Step steps[] = {
      {"the first value is a base", valuators(3, {240}), std::nullopt, false},
      {"a notch down", valuators(3, {360}), 40.0, true},
      {"half a notch up", valuators(3, {300}), -20.0, true},
      {"x and y only", valuators(0, {5, 6}), std::nullopt, true},
      {"the other scroll valuator", valuators(2, {120}), std::nullopt, true},
      {"no change", valuators(2, {0, 300}), std::nullopt, true},
      {"a touchpad step", valuators(2, {0, 323}), 40.0 * 23 / 120, true},
      {"within six from valuator 0", valuators(0, {1, 2, 3, 383}), 20.0, true},
      {"past the values", valuators(4, {1}), std::nullopt, true},
      {"a jump of millions of notches is a new base", valuators(3, {-2147483647 - 1}), std::nullopt,
       false},
      {"a notch from that base", valuators(3, {-2147483647 - 1 + 120}), 40.0, true},
  };
  DeviceScroll device;
  device.classes.vertical = 3;
  device.classes.increment = 120;
  device.classes.horizontal = true;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::optional<double> dy = scrollStep(device, s.event);
    ASSERT_EQ(dy.has_value(), s.dy.has_value());
    if (dy) {
      EXPECT_DOUBLE_EQ(*dy, *s.dy);
    }
    EXPECT_EQ(madeUpFromScrolling(device, 5), s.madeUpDropped);
    EXPECT_TRUE(madeUpFromScrolling(device, 6)) << "sideways buttons come from its valuator";
    EXPECT_FALSE(madeUpFromScrolling(device, 1));
  }
}

TEST(DeviceDecode, ADeviceWithoutScrollClassesKeepsItsNotches) {
  DeviceScroll xtest;
  EXPECT_FALSE(scrollStep(xtest, valuators(3, {120})));
  EXPECT_FALSE(scrollStep(xtest, valuators(3, {240})));
  for (std::uint8_t button : {4, 5, 6, 7}) EXPECT_FALSE(madeUpFromScrolling(xtest, button));
}

TEST(DeviceDecode, AReversedIncrementReversesTheAmount) {
  DeviceScroll device;
  device.classes.vertical = 3;
  device.classes.increment = -1;
  device.last = 0;
  std::optional<double> dy = scrollStep(device, valuators(3, {1}));
  ASSERT_TRUE(dy);
  EXPECT_EQ(*dy, -40.0);
}

// The valuator is 32 bits on the wire: a device that has turned far enough
// one way (or started high) wraps from one end of the range to the other,
// and that is a notch like any other.
TEST(DeviceDecode, AValuatorThatWrapsKeepsItsAmounts) {
  constexpr std::int32_t kMax = 2147483647, kMin = -kMax - 1;
  struct Case {
    const char* what;
    std::int32_t base, value;
    double increment;
    std::optional<double> dy;
  };
  const Case cases[] = {
      {"a notch down across the top", kMax - 79, kMin + 40, 120, 40.0},
      {"a notch up across the bottom", kMin + 40, kMax - 79, 120, -40.0},
      {"a unit-increment notch across the top", kMax, kMin, 1, 40.0},
      {"a reversed increment across the top", kMax, kMin, -1, -40.0},
      {"up to the limit of a plausible turn", 0, 1200000, 120, 400000.0},
      {"past it: a new base", 0, 1200121, 120, std::nullopt},
      {"half the range away: a new base", 0, kMin, 120, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceScroll device;
    device.classes.vertical = 3;
    device.classes.increment = c.increment;
    device.last = c.base;
    std::optional<double> dy = scrollStep(device, valuators(3, {c.value}));
    ASSERT_EQ(dy.has_value(), c.dy.has_value());
    if (dy) {
      EXPECT_DOUBLE_EQ(*dy, *c.dy);
    }
    EXPECT_EQ(device.last, c.value);
    // The value is the base of the next change either way.
    std::optional<double> next = scrollStep(device, valuators(3, {c.value + 1}));
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(*next, 40.0 / c.increment);
  }
}

}  // namespace
}  // namespace platform::x11
