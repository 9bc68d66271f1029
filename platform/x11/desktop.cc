// The X11 provider: clocks, the connection, server-wide capture through the
// RECORD extension, the main loop with its delayed blocks, the pointer and
// the screens, and the process services.
//
// The server sends what RECORD gathered only when it next flushes some
// client's output, so an event that no client receives would wait for
// unrelated traffic. A third connection, the wake connection, holds alarms
// on the server's idle time that make the server write to it, and so send
// what RECORD holds, when input comes after a rest and a millisecond after
// the last input (armWake). Its events are read and dropped.
// No connection of the tool may fall behind in reading: the server loses
// recorded events, or spins, when the RECORD connection is behind while
// another client has output pending. So a reader thread does nothing but
// read the data and wake connections, into a bounded queue that the main
// thread hands on; it goes on reading while the main thread waits for a
// parent that has stopped reading, or is busy with a burst.
//
// Threads: everything here runs on the main thread except readStandardInput()
// and endProcess(), which the watcher calls, and the reader thread's
// readStream(), which owns the data and wake connections once recording has
// begun and shares only the block under queueLock.
#include "platform/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/record.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/device_decode.h"
#include "platform/x11/pointer_decode.h"
#include "platform/x11/record_queue.h"
#include "platform/x11/screen_decode.h"
#include "platform/x11/server_time.h"
#include "platform/x11/system_counters.h"
#include "platform/x11/xwayland.h"

namespace platform {

namespace {

// The control connection carries every request; the data connection carries
// nothing but the RECORD stream, as the extension requires.
bool connectTried = false;
xcb_connection_t* control = nullptr;
xcb_screen_t* rootScreen = nullptr;
xcb_connection_t* data = nullptr;
xcb_connection_t* wake = nullptr;

// Recorded events read but not yet handed to the monitor. 65536 events are
// 2 MiB: what a parent that stops reading can leave the tool holding.
constexpr std::size_t kQueueBound = 1 << 16;

// Shared by the reader thread and the main thread.
std::mutex queueLock;
x11::RecordQueue recorded(kQueueBound);  // guarded by queueLock
bool recordEnded = false;   // guarded: the stream has ended or its connection broke
bool mainAsleep = false;    // guarded: the main thread sleeps and wants waking
bool blockPending = false;  // guarded: a delayed block is due, so motion may wait for it
int mainWake = -1;          // eventfd the reader thread writes to wake the main thread

// Whether the reader thread may leave the wake connection unread until the
// data connection has something. The alarms only make the server write; the
// tool need not read them at once, and waking for each would cost a
// context switch per event. When the alarms follow the pointer alone, every
// one of them comes with, or just after, a recorded event, so the wake
// connection is read whenever the data connection is. Should input that is
// not recorded ever pile up alarms, the reader reads the wake connection as
// it fills from then on. Set at start-up, then the reader thread's.
bool wakeLazily = false;
constexpr int kLazyWakeLimit = 16;

// The global monitor.
GlobalHandler globalHandler = nullptr;
std::uint64_t globalMask = 0;
unsigned int enableSequence = 0;

// Physical to logical buttons, kept current on MappingNotify.
std::array<std::uint8_t, 256> buttonMap{};
std::size_t buttonMapSize = 0;

// The buttons held, from the recorded presses and releases; seeded once from
// QueryPointer's mask, for a button already held when the tool starts.
x11::ButtonsDown buttonsDown;
bool buttonsSeeded = false;

// The XInput 1 event codes; set before the reader thread starts, read-only
// afterwards.
x11::DeviceEventCodes deviceCodes;
std::uint8_t inputOpcode = 0;  // the XInput extension's major opcode, for its XI2 events

// Vertical scrolling of each attached slave pointer, by device id (XInput 1
// events carry seven bits of it), and the master devices, whose copies of
// their slaves' events are left aside. Kept current on hierarchy and
// device-changed events.
constexpr std::size_t kDeviceIds = 128;
std::array<std::optional<x11::DeviceScroll>, kDeviceIds> scrollDevices;
std::bitset<kDeviceIds> masterDevices;
bool anyScrollClass = false;  // some device has had a vertical scroll class

// The recording context, and whether it records the device events too:
// only once some device has a vertical scroll class, since they multiply
// what the server sends for every motion by five.
xcb_record_context_t recordContext = 0;
bool recordingDevices = false;

// Where the last recorded core event had the pointer: a scroll step carries
// no position of its own.
std::optional<CGPoint> lastPosition;

// Server clock minus local monotonic clock, in milliseconds.
std::int64_t serverOffsetMs = 0;

// The delayed blocks. Kept in a small vector that is reserved once, so
// scheduling allocates nothing in steady state.
struct Timer {
  double due;  // systemUptime() seconds
  Block block;
};
std::vector<Timer> timers;

// RECORD reply categories.
constexpr std::uint8_t kFromServer = 0;
constexpr std::uint8_t kStartOfData = 4;
constexpr std::uint8_t kEndOfData = 5;

constexpr int kCalibrationRounds = 3;
constexpr int kCalibrationTimeoutMs = 1000;

// Writes every byte, retrying interrupted writes and waiting while a
// non-blocking descriptor is full. Gives 0, or the errno of the write that
// failed.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

// The record stream's one sink. stdio hands it each flushed line whole; a
// line never exceeds the pipe's atomic size, so it reaches a pipe in one
// piece. While it waits for a parent that is not reading, the reader thread
// goes on reading the server. When the reader has gone nobody can take a
// record any more, and the recorder ends as it does at the end of its input.
// Any other failure is not reported: the line is dropped and the stream goes
// on with the next one.
ssize_t writeRecords(void*, const char* bytes, std::size_t size) {
  if (writeAll(1, {bytes, size}) == EPIPE) endProcess(0);
  return static_cast<ssize_t>(size);
}

double monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// libxcb writes the server's refusal reason (an authorization failure, say)
// straight to descriptor 2; the tool has one message of its own, so the
// connection is made with descriptor 2 pointing at the null device. Only the
// main thread runs at this point.
xcb_connection_t* connectQuietly(int* screenNumber) {
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved != -1 && null != -1) dup2(null, 2);
  xcb_connection_t* c = xcb_connect(nullptr, screenNumber);
  if (saved != -1 && null != -1) dup2(saved, 2);
  if (null != -1) close(null);
  if (saved != -1) close(saved);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  // The connection's socket must not leak into anything the tool might start.
  fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
  return c;
}

// Takes the pointer mapping from the answer to a GetPointerMapping request.
void applyPointerMapping(xcb_get_pointer_mapping_cookie_t cookie) {
  x11::Reply<xcb_get_pointer_mapping_reply_t> reply(
      xcb_get_pointer_mapping_reply(control, cookie, nullptr));
  if (!reply) return;
  int n = xcb_get_pointer_mapping_map_length(reply.get());
  const std::uint8_t* map = xcb_get_pointer_mapping_map(reply.get());
  buttonMapSize = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), buttonMap.size());
  std::copy(map, map + buttonMapSize, buttonMap.begin());
}

void loadPointerMapping() { applyPointerMapping(xcb_get_pointer_mapping(control)); }

// Waits for the next event on the control connection, at most until the
// deadline; nullptr when none came or the connection broke.
xcb_generic_event_t* waitForEvent(double deadlineMs) {
  for (;;) {
    if (xcb_generic_event_t* ev = xcb_poll_for_event(control)) return ev;
    if (xcb_connection_has_error(control)) return nullptr;
    double left = deadlineMs - monotonicMs();
    if (left <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(control), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::ceil(left)));
  }
}

void controlEvent(const xcb_generic_event_t* ev);

// The clock calibration: the server's clock is tied to the local one by a
// few PropertyNotify round trips on a private, unmapped window, so that no
// other client notices. Each sample rides along one of start-up's flights of
// requests, sent last in it, so the calibration adds no round trip of its own.
xcb_window_t probe = 0;
bool calibrating = false;
double sampleSentMs = 0;
std::vector<x11::ClockSample> clockSamples;

void startCalibration() {
  probe = xcb_generate_id(control);
  std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(control, 0, probe, rootScreen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &eventMask);
  calibrating = true;
}

// Appends nothing to the probe's property, which the server answers with a
// PropertyNotify that carries its time, and sends the flight off.
void sendClockSample() {
  if (calibrating && clockSamples.size() < kCalibrationRounds) {
    xcb_change_property(control, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, nullptr);
  }
  sampleSentMs = monotonicMs();
  xcb_flush(control);
}

// Waits for the answer to the sample in flight and keeps it. A sample that
// gets no answer in time ends the calibration with the samples so far.
void takeClockSample() {
  if (!calibrating || clockSamples.size() >= kCalibrationRounds) return;
  double deadline = sampleSentMs + kCalibrationTimeoutMs;
  for (;;) {
    x11::Reply<xcb_generic_event_t> ev(waitForEvent(deadline));
    if (!ev) {
      calibrating = false;
      return;
    }
    if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
      if (notify->window == probe) {
        clockSamples.push_back({sampleSentMs, monotonicMs(), notify->time});
        return;
      }
    } else {
      controlEvent(ev.get());
    }
  }
}

void finishCalibration() {
  xcb_destroy_window(control, probe);
  serverOffsetMs = x11::clockOffset(clockSamples);
}

double eventSeconds(std::uint32_t serverMs) {
  auto nowMs = static_cast<std::int64_t>(monotonicMs());
  return static_cast<double>(x11::unwrapServerTime(serverMs, nowMs, serverOffsetMs)) / 1e3;
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r && r->present;
}

// Announces XInput 2.2 (scroll classes came with 2.1), asks for every
// device, and selects on the root the events that keep the scroll classes
// current: devices that come, go, are attached or floated, and class
// changes. REQUIRES: the server has XInput. A server without XInput 2 answers
// the query with an error, and the recorder then knows no scroll classes.
xcb_input_xi_query_device_cookie_t askDevices() {
  xcb_discard_reply(control, xcb_input_xi_query_version(control, 2, 2).sequence);
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL, 1},
         XCB_INPUT_XI_EVENT_MASK_HIERARCHY | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED};
  xcb_input_xi_select_events(control, rootScreen->root, 1, &mask.head);
  return xcb_input_xi_query_device(control, XCB_INPUT_DEVICE_ALL);
}

void recordDeviceEvents();

// Takes the devices of an XIQueryDevice answer into the table: masters
// aside, attached slave pointers with their scroll classes. With
// `valuesAsBase`, which start-up gives because it asks before recording
// begins, each vertical scroll valuator's value now is the base of its first
// recorded change; otherwise the stream's own first value will be.
void takeDevices(xcb_input_xi_query_device_cookie_t cookie, bool valuesAsBase) {
  x11::Reply<xcb_input_xi_query_device_reply_t> reply(
      xcb_input_xi_query_device_reply(control, cookie, nullptr));
  if (!reply) return;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem;
       xcb_input_xi_device_info_next(&it)) {
    const xcb_input_xi_device_info_t* info = it.data;
    if (info->deviceid >= kDeviceIds) continue;
    std::uint16_t type = info->type;
    masterDevices.set(info->deviceid, type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER ||
                                          type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD);
    std::optional<x11::DeviceScroll>& device = scrollDevices[info->deviceid];
    device.reset();
    // A floating slave moves no pointer and makes no core events.
    if (type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) continue;
    const auto* start =
        reinterpret_cast<const std::uint8_t*>(xcb_input_xi_device_info_classes_iterator(info).data);
    const auto* end = reinterpret_cast<const std::uint8_t*>(info) +
                      xcb_input_xi_device_info_sizeof(info);
    device.emplace();
    device->classes = x11::readScrollClasses(
        {start, static_cast<std::size_t>(std::max<std::ptrdiff_t>(end - start, 0))},
        info->num_classes);
    if (valuesAsBase && device->classes.value) {
      device->last = static_cast<std::int64_t>(std::trunc(*device->classes.value));
    }
    anyScrollClass = anyScrollClass || device->classes.vertical;
  }
  if (anyScrollClass) recordDeviceEvents();
}

// A device came, went or changed its place: each one named in the event is
// asked for afresh, and its scroll valuator's next value is a base again.
void hierarchyChanged(const xcb_input_hierarchy_event_t* ev) {
  std::vector<xcb_input_xi_query_device_cookie_t> asked;
  for (auto it = xcb_input_hierarchy_infos_iterator(ev); it.rem; xcb_input_hierarchy_info_next(&it)) {
    const xcb_input_hierarchy_info_t* info = it.data;
    if (!info->flags || info->deviceid >= kDeviceIds) continue;
    scrollDevices[info->deviceid].reset();
    masterDevices.reset(info->deviceid);
    constexpr std::uint32_t kGone =
        XCB_INPUT_HIERARCHY_MASK_MASTER_REMOVED | XCB_INPUT_HIERARCHY_MASK_SLAVE_REMOVED;
    if (info->flags & kGone) continue;
    asked.push_back(xcb_input_xi_query_device(control, info->deviceid));
  }
  for (xcb_input_xi_query_device_cookie_t cookie : asked) takeDevices(cookie, false);
}

// A slave pointer's classes changed: they come with the event. A master's
// switch to another slave changes nothing here, since only slaves count.
void deviceChanged(const xcb_input_device_changed_event_t* ev) {
  if (ev->reason != XCB_INPUT_CHANGE_REASON_DEVICE_CHANGE || ev->deviceid >= kDeviceIds) return;
  std::optional<x11::DeviceScroll>& device = scrollDevices[ev->deviceid];
  if (!device) return;
  // XCB puts the full sequence number after the 32 bytes of the event; the
  // classes follow it.
  const auto* classes = reinterpret_cast<const std::uint8_t*>(ev + 1);
  device.emplace();
  device->classes = x11::readScrollClasses({classes, std::size_t{ev->length} * 4}, ev->num_classes);
  anyScrollClass = anyScrollClass || device->classes.vertical;
  if (anyScrollClass) recordDeviceEvents();
}

// A RECORD context asked for on the control connection, its answer still to
// come.
struct PendingContext {
  xcb_record_context_t context = 0;
  xcb_void_cookie_t created{};
};

// The ranges of a RECORD context: every client's core pointer events
// (ButtonPress to MotionNotify) and, `withDevices`, the XInput 1 events that
// carry each device's valuators and presses (DeviceValuator,
// DeviceButtonPress, DeviceMotionNotify; not the key events between them).
// Gives how many of the four it filled.
std::uint32_t recordRanges(bool withDevices, xcb_record_range_t (&ranges)[4]) {
  std::uint32_t count = 0;
  auto add = [&](std::uint8_t first, std::uint8_t last) {
    ranges[count] = {};
    ranges[count].device_events.first = first;
    ranges[count].device_events.last = last;
    ++count;
  };
  add(XCB_BUTTON_PRESS, XCB_MOTION_NOTIFY);
  if (withDevices && deviceCodes.present) {
    add(deviceCodes.valuator, deviceCodes.valuator);
    add(deviceCodes.buttonPress, deviceCodes.buttonPress);
    add(deviceCodes.motion, deviceCodes.motion);
  }
  return count;
}

// Asks for a RECORD context of every client's events in recordRanges(),
// with the device events only when some device scrolls smoothly; the answer
// is taken by enableContext().
PendingContext askContext() {
  PendingContext pending;
  pending.context = xcb_generate_id(control);
  recordContext = pending.context;
  recordingDevices = anyScrollClass && deviceCodes.present;
  xcb_record_range_t ranges[4];
  std::uint32_t count = recordRanges(recordingDevices, ranges);
  xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  pending.created = xcb_record_create_context_checked(control, pending.context, 0, 1, count,
                                                      &clients, ranges);
  return pending;
}

// Adds the device events to the context, enabled or not, once a device
// that scrolls smoothly has come. The stream stays one: the server records
// them from then on in its own order.
void recordDeviceEvents() {
  if (recordingDevices || !recordContext || !deviceCodes.present) return;
  recordingDevices = true;
  xcb_record_range_t ranges[4];
  std::uint32_t count = recordRanges(true, ranges);
  xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  xcb_record_register_clients(control, recordContext, 0, 1, count, &clients, ranges);
}

// Enables the context, once the server has made it, on `on`: a connection of
// its own that carries nothing else from then on, and that has been asked
// for the extension already. Gives the enable request's sequence number,
// whose replies are the stream, or nothing when the server refused.
std::optional<unsigned int> enableContext(xcb_connection_t* on, const PendingContext& pending) {
  x11::Reply<xcb_generic_error_t> error(xcb_request_check(control, pending.created));
  if (error || !hasExtension(on, &xcb_record_id)) return std::nullopt;
  // Never ask for this request's reply: it streams for as long as the context
  // is enabled, and asking would block for ever.
  unsigned int sequence = xcb_record_enable_context(on, pending.context).sequence;
  xcb_flush(on);
  return sequence;
}

// Opens a further connection and asks it for the extension it will use at
// once, so that the answer is there when it is needed.
xcb_connection_t* connectFor(xcb_extension_t* ext) {
  int screenNumber = 0;
  xcb_connection_t* c = connectQuietly(&screenNumber);
  if (!c) return nullptr;
  xcb_prefetch_extension_data(c, ext);
  xcb_flush(c);
  return c;
}

// The idle-time counter of the core pointer (device 2, the first master
// pointer), from the answer to ListSystemCounters; on a server too old to
// have per-device counters, the idle time of all input.
std::optional<xcb_sync_counter_t> idleCounter(xcb_sync_list_system_counters_cookie_t cookie) {
  x11::Reply<xcb_sync_list_system_counters_reply_t> reply(
      xcb_sync_list_system_counters_reply(control, cookie, nullptr));
  if (!reply) return std::nullopt;
  const auto* body = reinterpret_cast<const std::uint8_t*>(reply.get() + 1);
  std::size_t size = std::size_t{reply->length} * 4;
  if (auto pointer = x11::findSystemCounter({body, size}, reply->counters_len, "DEVICEIDLETIME 2")) {
    wakeLazily = true;
    return pointer;
  }
  return x11::findSystemCounter({body, size}, reply->counters_len, "IDLETIME");
}

// Creates an alarm on the idle counter whose AlarmNotify goes to the wake
// connection. A transition alarm with no delta stays armed after it fires.
void createIdleAlarm(xcb_sync_counter_t idle, std::int32_t value, std::uint32_t testType) {
  xcb_sync_create_alarm_value_list_t alarm{};
  alarm.counter = idle;
  alarm.valueType = XCB_SYNC_VALUETYPE_ABSOLUTE;
  alarm.value = {0, static_cast<std::uint32_t>(value)};
  alarm.testType = testType;
  alarm.delta = {0, 0};
  alarm.events = 1;
  xcb_sync_create_alarm_aux(wake, xcb_generate_id(wake),
                            XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE |
                                XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS,
                            &alarm);
}

// Gives the wake connection its two alarms on the server's idle time, in
// milliseconds since the last input: one when it drops from 1 or more to 0,
// that is when input comes after a rest, and one when it reaches 1, a
// millisecond after the last input of a burst. The first makes the server
// send an isolated event at once; the second sends the tail of a burst,
// which nobody may have received. Within a burst, the server sends what
// RECORD gathered whenever its buffer fills, in few large writes. Nothing is
// waited for; an error would come back as an event, and the wake
// connection's events are dropped unread. Without the extension the
// recorder still runs, and events then wait for other clients' traffic.
void armWake(std::optional<xcb_sync_counter_t> idle) {
  if (idle && hasExtension(wake, &xcb_sync_id)) {
    createIdleAlarm(*idle, 0, XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION);
    createIdleAlarm(*idle, 1, XCB_SYNC_TESTTYPE_POSITIVE_TRANSITION);
  }
  xcb_flush(wake);
}

bool recordStarted = false;  // guarded by queueLock: StartOfData has come


// Waits until the reader thread has seen the server enable the stream, which
// it tells with a StartOfData reply before anything recorded, so that what
// start-up asks afterwards (the pointer's position for the start record)
// comes from the time events are recorded. Gives up after the calibration's
// timeout on a server that says nothing.
void waitForRecording() {
  double deadline = monotonicMs() + kCalibrationTimeoutMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(queueLock);
      if (recordStarted || recordEnded) return;
    }
    double left = deadline - monotonicMs();
    if (left <= 0) return;
    pollfd fd{mainWake, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::ceil(left))) > 0) {
      eventfd_t count;
      eventfd_read(mainWake, &count);
    }
  }
}

void controlEvent(const xcb_generic_event_t* ev) {
  if ((ev->response_type & 0x7f) == XCB_GE_GENERIC) {
    auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
    if (generic->extension != inputOpcode || inputOpcode == 0) return;
    if (generic->event_type == XCB_INPUT_HIERARCHY) {
      hierarchyChanged(reinterpret_cast<const xcb_input_hierarchy_event_t*>(ev));
    } else if (generic->event_type == XCB_INPUT_DEVICE_CHANGED) {
      deviceChanged(reinterpret_cast<const xcb_input_device_changed_event_t*>(ev));
    }
    return;
  }
  if ((ev->response_type & 0x7f) != XCB_MAPPING_NOTIFY) return;
  auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(ev);
  if (notify->request == XCB_MAPPING_POINTER) loadPointerMapping();
}

void handOn(const Event& event) {
  if (event.type >= 64 || !((globalMask >> event.type) & 1)) return;
  globalHandler(event);
}

// Whether a core press is one the server made up from a slave's scrolling
// that has been written as precise amounts already. The slave's own press
// comes just before the core press in the stream (the master's copy after
// it), and the reader thread has written its device into the core press.
bool madeUpPress(const x11::CoreEvent& core, const x11::RawEvent& raw) {
  std::optional<std::uint8_t> source = x11::pressSource(raw);
  if (!source || masterDevices.test(*source)) return false;
  const std::optional<x11::DeviceScroll>& device = scrollDevices[*source];
  return device && x11::madeUpFromScrolling(*device, core.detail);
}

void deliver(const x11::CoreEvent& core, const x11::RawEvent& raw) {
  lastPosition = CGPoint{static_cast<double>(core.rootX), static_cast<double>(core.rootY)};
  bool madeUp = madeUpPress(core, raw);
  std::span<const std::uint8_t> map(buttonMap.data(), buttonMapSize);
  auto event = x11::toEvent(core, map, buttonsDown, eventSeconds(core.time));
  x11::trackButton(buttonsDown, core);
  buttonsSeeded = true;  // the stream now says which buttons are held
  if (event && !madeUp) handOn(*event);
}

// A change of a slave pointer's vertical scroll valuator is one precise
// wheel event, at the position of the last core event; the server's order
// is kept, since it comes from the same stream.
void deliverScroll(const x11::ValuatorEvent& valuators) {
  std::optional<x11::DeviceScroll>& device = scrollDevices[valuators.device];
  if (!device) return;
  std::optional<double> dy = x11::scrollStep(*device, valuators);
  if (!dy) return;
  Event event;
  event.timestamp = eventSeconds(valuators.time);
  event.type = kScrollWheel;
  event.location = lastPosition;
  event.hasPreciseScrollingDeltas = true;
  event.scrollingDeltaY = -*dy;  // the wheel record's amount is its negation
  handOn(event);
}


// Takes the control connection's events: those already in XCB's queue, and
// when `read` those still in the socket.
void controlEvents(bool read) {
  while (xcb_generic_event_t* raw =
             read ? xcb_poll_for_event(control) : xcb_poll_for_queued_event(control)) {
    x11::Reply<xcb_generic_event_t> ev(raw);
    controlEvent(ev.get());
  }
}

// Reads every RECORD reply that has arrived on the data connection and
// appends its events to `batch`, in order, as admitRecorded() lets them
// through, and sets `started` at the stream's StartOfData; false once the
// stream has ended or its connection broke. Reader thread.
bool readRecord(std::vector<x11::RawEvent>& batch, bool& started, x11::ReaderState& state) {
  // Every client gets MappingNotify, this connection too; it is read on the
  // control connection, and the copies here would only pile up in XCB.
  while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(data)) std::free(raw);
  for (;;) {
    void* raw = nullptr;
    xcb_generic_error_t* rawError = nullptr;
    if (!xcb_poll_for_reply(data, enableSequence, &raw, &rawError)) return true;
    x11::Reply<xcb_record_enable_context_reply_t> reply(
        static_cast<xcb_record_enable_context_reply_t*>(raw));
    x11::Reply<xcb_generic_error_t> error(rawError);
    if (error || !reply) return false;
    if (reply->category == kFromServer) {
      const std::uint8_t* bytes = xcb_record_enable_context_data(reply.get());
      auto size = static_cast<std::size_t>(xcb_record_enable_context_data_length(reply.get()));
      for (std::size_t at = 0; at + 32 <= size; at += 32) {
        x11::RawEvent& e = batch.emplace_back();
        std::copy(bytes + at, bytes + at + 32, e.begin());
        if (!x11::admitRecorded(e, deviceCodes, state)) batch.pop_back();
      }
    } else if (reply->category == kStartOfData) {
      started = true;
    } else if (reply->category == kEndOfData) {
      return false;
    }
  }
}

// Reads and drops what the wake connection holds: one read of the socket,
// then XCB's queue. A broken wake connection is let go; the recorder goes on
// without it (the data connection tells when the server itself has gone).
// Reader thread. Gives how many events it dropped.
int dropWakeEvents() {
  int n = 0;
  for (xcb_generic_event_t* ev = xcb_poll_for_event(wake); ev;
       ev = xcb_poll_for_queued_event(wake), ++n) {
    std::free(ev);
  }
  if (xcb_connection_has_error(wake)) {
    xcb_disconnect(wake);
    wake = nullptr;
  }
  return n;
}

// Queues a batch the reader thread has read and wakes the main thread when
// it sleeps and the batch needs it: a button or the stream's end at once, a
// motion only when no delayed block is due. While the throttle's flush is
// due, a motion would only replace the movement it holds, so motions may
// wait for that block, which the main thread runs after handing on every
// queued event; the main thread then wakes about twice per move record
// rather than once per motion.
void queueBatch(const std::vector<x11::RawEvent>& batch, bool started, bool ended) {
  bool signal = false;
  {
    std::lock_guard<std::mutex> hold(queueLock);
    if (started) recordStarted = true;
    bool urgent = ended || started;
    for (const x11::RawEvent& e : batch) {
      recorded.push(e);
      urgent = urgent || !x11::isMotion(e) || !blockPending;
    }
    if (ended) recordEnded = true;
    // Start-up waits for the stream's start without being asleep.
    signal = (urgent && mainAsleep) || started;
    if (signal) mainAsleep = false;
  }
  if (signal) eventfd_write(mainWake, 1);
}

// The reader thread: reads the data and wake connections the moment they
// hold something, from the moment the stream is enabled for as long as it
// lasts. The server sends recorded events from then on, so even start-up
// must not leave the data connection unread.
void readStream() {
  std::vector<x11::RawEvent> batch;
  batch.reserve(256);
  x11::ReaderState state;
  for (bool ended = false; !ended;) {
    pollfd fds[2] = {{xcb_get_file_descriptor(data), POLLIN, 0},
                     {wake && !wakeLazily ? xcb_get_file_descriptor(wake) : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) ended = true;
    bool drainWake = fds[1].revents || (wakeLazily && fds[0].revents);
    if (drainWake && wake && dropWakeEvents() >= kLazyWakeLimit) wakeLazily = false;
    bool started = false;
    if (fds[0].revents && !readRecord(batch, started, state)) ended = true;
    if (batch.empty() && !started && !ended) continue;
    queueBatch(batch, started, ended);
    batch.clear();
  }
}

// The oldest queued event, or nothing when the queue is empty.
std::optional<x11::RawEvent> takeRecorded() {
  std::lock_guard<std::mutex> hold(queueLock);
  if (recorded.empty()) return std::nullopt;
  x11::RawEvent e = recorded.front();
  recorded.pop();
  return e;
}

// Hands every queued event to the monitor, oldest first.
void deliverRecorded() {
  while (std::optional<x11::RawEvent> raw = takeRecorded()) {
    if (std::optional<x11::CoreEvent> core = x11::readCoreEvent(*raw)) {
      deliver(*core, *raw);
    } else if (std::optional<x11::ValuatorEvent> v = x11::readValuatorEvent(*raw, deviceCodes)) {
      deliverScroll(*v);
    }
  }
}

bool streamOver() {
  std::lock_guard<std::mutex> hold(queueLock);
  return recordEnded && recorded.empty();
}

// Lets the main thread sleep, if nothing is queued: from here on the reader
// thread wakes it for what cannot wait.
bool mainMaySleep() {
  std::lock_guard<std::mutex> hold(queueLock);
  if (!recorded.empty() || recordEnded) return false;
  mainAsleep = true;
  blockPending = !timers.empty();
  return true;
}

void mainAwake() {
  std::lock_guard<std::mutex> hold(queueLock);
  mainAsleep = false;
}

void runDueTimers() {
  // A block may schedule another; take one due timer at a time.
  for (;;) {
    double now = systemUptime();
    auto due = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->due <= now && (due == timers.end() || it->due < due->due)) due = it;
    }
    if (due == timers.end()) return;
    Block block = due->block;
    timers.erase(due);
    block();
  }
}

// The time until the next delayed block, or nothing when none is waiting.
std::optional<timespec> nextTimeout() {
  if (timers.empty()) return std::nullopt;
  double due = timers.front().due;
  for (const Timer& t : timers) due = std::min(due, t.due);
  double left = std::max(0.0, due - systemUptime());
  timespec ts;
  ts.tv_sec = static_cast<time_t>(left);
  ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
  return ts;
}

}  // namespace

namespace x11 {

xcb_connection_t* connection() {
  if (!connectTried) {
    connectTried = true;
    // libxcb writes to its socket without MSG_NOSIGNAL, so a server that goes
    // away at the moment of a write would raise SIGPIPE and kill the tool.
    // Ignored, a broken pipe comes back as EPIPE from the write: libxcb then
    // marks the connection broken, and the record stream ends the recorder.
    std::signal(SIGPIPE, SIG_IGN);
    int screenNumber = 0;
    control = connectQuietly(&screenNumber);
    if (control) {
      xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(control));
      for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
      rootScreen = it.rem ? it.data : nullptr;
      if (!rootScreen) {
        xcb_disconnect(control);
        control = nullptr;
      }
    }
  }
  return control;
}

xcb_screen_t* screen() { return connection() ? rootScreen : nullptr; }

}  // namespace x11

double systemUptime() { return monotonicMs() / 1e3; }

double timeIntervalSince1970() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sharedApplication() {
  x11::connection();
  timers.reserve(8);
}

void setActivationPolicy(int) {}

std::optional<MonitorToken> addGlobalMonitorForEventsMatchingMask(std::uint64_t mask,
                                                                  GlobalHandler handler) {
  if (!x11::connection() || data) return std::nullopt;
  // Start-up asks in flights: every request that needs no answer still to
  // come goes out at once, and each flight carries one clock sample.
  // Flight 1: the extensions and the pointer mapping.
  xcb_prefetch_extension_data(control, &xcb_record_id);
  xcb_prefetch_extension_data(control, &xcb_input_id);
  xcb_prefetch_extension_data(control, &xcb_randr_id);
  xcb_prefetch_extension_data(control, &xcb_sync_id);
  x11::XwaylandSigns xwayland(control);
  xwayland.askExtension();
  xcb_get_pointer_mapping_cookie_t mapping = xcb_get_pointer_mapping(control);
  startCalibration();
  sendClockSample();
  // The data and wake connections open while the server answers.
  data = connectFor(&xcb_record_id);
  wake = connectFor(&xcb_sync_id);
  takeClockSample();
  if (xwayland.takeSigns()) return std::nullopt;
  if (!hasExtension(control, &xcb_record_id) || !data) return std::nullopt;

  // Flight 2: the input devices, the monitors and, once the devices say
  // whether any scrolls smoothly, the recording context.
  std::optional<xcb_input_xi_query_device_cookie_t> xiDevices;
  if (hasExtension(control, &xcb_input_id)) {
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(control, &xcb_input_id);
    inputOpcode = input->major_opcode;
    deviceCodes = x11::deviceEventCodes(input->first_event);
    xiDevices = askDevices();
  }
  xwayland.askNames(rootScreen->root);
  std::optional<xcb_sync_list_system_counters_cookie_t> counters;
  if (hasExtension(control, &xcb_sync_id)) counters = xcb_sync_list_system_counters(control);
  sendClockSample();
  if (xwayland.takeSigns()) return std::nullopt;
  // Asked before recording begins, so the valuators' values are bases.
  if (xiDevices) takeDevices(*xiDevices, true);
  PendingContext context = askContext();
  if (wake) armWake(counters ? idleCounter(*counters) : std::nullopt);
  mainWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mainWake == -1) return std::nullopt;
  std::optional<unsigned int> sequence = enableContext(data, context);
  if (!sequence) return std::nullopt;
  enableSequence = *sequence;
  // From here on the data and wake connections belong to the reader thread.
  std::thread(readStream).detach();
  takeClockSample();

  // Flight 3: the monitors' names and the last sample, while the server
  // enables the stream.
  sendClockSample();
  waitForRecording();
  if (xwayland.takeMonitorNames()) return std::nullopt;
  takeClockSample();
  finishCalibration();
  applyPointerMapping(mapping);
  globalMask = mask;
  globalHandler = handler;
  return 1;
}

std::optional<MonitorToken> addLocalMonitorForEventsMatchingMask(std::uint64_t, LocalHandler) {
  return std::nullopt;
}

// The main thread sleeps here between events: on the control connection
// (MappingNotify), the reader thread's wake-ups and the next delayed block.
void run() {
  if (!control || !data || !globalHandler) return;
  pollfd fds[2] = {{xcb_get_file_descriptor(control), POLLIN, 0}, {mainWake, POLLIN, 0}};
  // The control connection is read only when poll() said it holds
  // something. Start-up may have left events behind, so the first round
  // reads it.
  bool controlReadable = true;
  for (;;) {
    // Replies to blocking requests can pull events into XCB's queue, where
    // poll() cannot see them; drain the queue before every sleep.
    controlEvents(controlReadable);
    controlReadable = false;
    deliverRecorded();
    if (streamOver() || xcb_connection_has_error(control)) return;
    runDueTimers();
    // A request that is never flushed is never answered.
    xcb_flush(control);
    if (!mainMaySleep()) continue;
    for (pollfd& fd : fds) fd.revents = 0;
    std::optional<timespec> timeout = nextTimeout();
    int n = ppoll(fds, 2, timeout ? &*timeout : nullptr, nullptr);
    mainAwake();
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL) && !(fds[0].revents & POLLIN)) return;
    if (fds[1].revents & POLLIN) {
      eventfd_t count;
      eventfd_read(mainWake, &count);
    }
    controlReadable = fds[0].revents & POLLIN;
  }
}

void asyncAfter(double delay, Block block) {
  timers.push_back({systemUptime() + delay, block});
}

std::optional<CGPoint> currentEventLocation() {
  if (!x11::connection()) return std::nullopt;
  auto cookie = xcb_query_pointer(control, rootScreen->root);
  x11::Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(control, cookie, nullptr));
  if (!reply) return std::nullopt;
  if (!buttonsSeeded && globalHandler) {
    // Start-up asks once recording has begun, so a button held now and
    // released later shows its release in the stream.
    x11::seedButtons(buttonsDown, reply->mask, {buttonMap.data(), buttonMapSize});
    buttonsSeeded = true;
  }
  return CGPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

CGPoint mouseLocation() {
  std::vector<CGRect> all = screens();
  double h = all.empty() ? 0.0 : all.front().height;
  std::optional<CGPoint> now = currentEventLocation();
  CGPoint p = now.value_or(CGPoint{0, 0});
  return {p.x, h - p.y};
}

std::vector<CGRect> screens() {
  std::vector<CGRect> all;
  if (!x11::connection()) return all;
  // A request of an extension the server lacks makes libxcb close the
  // connection; without RandR the root window is the one screen.
  if (hasExtension(control, &xcb_randr_id)) {
    auto cookie = xcb_randr_get_monitors(control, rootScreen->root, 1);
    x11::Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(control, cookie, nullptr));
    std::vector<x11::Monitor> monitors;
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        monitors.push_back({m->x, m->y, m->width, m->height, m->primary != 0});
      }
    }
    all = x11::orderScreens(monitors);
  }
  if (all.empty()) {
    all.push_back({0, 0, static_cast<double>(rootScreen->width_in_pixels),
                   static_cast<double>(rootScreen->height_in_pixels)});
  }
  return all;
}

void writeStandardOutput(std::string_view bytes) { writeAll(1, bytes); }

std::FILE* recordStream() {
  static std::FILE* stream = [] {
    cookie_io_functions_t sink{nullptr, writeRecords, nullptr, nullptr};
    std::FILE* f = fopencookie(nullptr, "w", sink);
    if (!f) return stdout;
    // Fully buffered, and larger than any record, so that each fflush hands
    // the sink exactly one whole line.
    setvbuf(f, nullptr, _IOFBF, BUFSIZ);
    return f;
  }();
  return stream;
}

void detachNewThread(void (*body)()) { std::thread(body).detach(); }

ssize_t readStandardInput(void* buffer, std::size_t size) { return read(0, buffer, size); }

void waitForStandardInput() {
  // poll() reports the end and errors whatever is asked for.
  pollfd in{0, POLLIN, 0};
  poll(&in, 1, -1);
}

void endProcess(int status) {
  // _exit, not exit: exit would run static destructors and flush stdio while
  // the other thread may be in the middle of a record. Every record is
  // flushed when it is written, so nothing is lost.
  _exit(status);
}

void writeStandardError(std::string_view text) { writeAll(2, text); }

}  // namespace platform
