// The RECORD context's requests. The device events are recorded only once
// some device has a vertical scroll class, since they multiply what the
// server sends for every motion by five, and a server with only XTest
// devices has nothing in them to read. Main thread only.
#include "platform/x11/record_context.h"

#include "platform/x11/connection.h"
#include "platform/x11/devices.h"

namespace platform::x11 {

namespace {

xcb_record_context_t recordContext = 0;
bool recordingDevices = false;
bool mappingRecorded = false;

// The events the server delivers to the control connection that change the
// pointer mapping: MappingNotify, which every client gets for every change,
// whoever made it (SetPointerMapping, an XInput button mapping of the core
// pointer). Recorded for this one client, they come once per change, after
// the input the server handled before the change and before the input it
// handles after. Registering a client again replaces its ranges, and so
// does registering every client; this comes after each such request.
// `checked`: its answer is taken by enableContext(); otherwise an error
// would come as an event, which the control connection drops.
xcb_void_cookie_t recordMappingNotify(xcb_connection_t* c, bool checked) {
  xcb_record_range_t range{};
  range.delivered_events.first = XCB_MAPPING_NOTIFY;
  range.delivered_events.last = XCB_MAPPING_NOTIFY;
  xcb_record_client_spec_t control = xcb_get_setup(c)->resource_id_base;
  auto registerClients =
      checked ? xcb_record_register_clients_checked : xcb_record_register_clients;
  return registerClients(c, recordContext, 0, 1, 1, &control, &range);
}

// The ranges of the context: every client's core pointer events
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
  const DeviceEventCodes& codes = deviceCodes();
  if (withDevices && codes.present) {
    add(codes.valuator, codes.valuator);
    add(codes.buttonPress, codes.buttonPress);
    add(codes.motion, codes.motion);
  }
  return count;
}

}  // namespace

PendingContext askContext() {
  xcb_connection_t* c = connection();
  PendingContext pending;
  pending.context = xcb_generate_id(c);
  recordContext = pending.context;
  recordingDevices = anyScrollClass() && deviceCodes().present;
  xcb_record_range_t ranges[4];
  std::uint32_t count = recordRanges(recordingDevices, ranges);
  xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  pending.created =
      xcb_record_create_context_checked(c, pending.context, 0, 1, count, &clients, ranges);
  pending.mappingRecorded = recordMappingNotify(c, true);
  return pending;
}

void recordDeviceEvents() {
  if (recordingDevices || !recordContext || !deviceCodes().present) return;
  recordingDevices = true;
  xcb_record_range_t ranges[4];
  std::uint32_t count = recordRanges(true, ranges);
  xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  xcb_record_register_clients(connection(), recordContext, 0, 1, count, &clients, ranges);
  if (mappingRecorded) recordMappingNotify(connection(), false);
}

bool mappingInStream() { return mappingRecorded; }

bool enableContext(xcb_connection_t* on, const PendingContext& pending) {
  Reply<xcb_generic_error_t> error(xcb_request_check(connection(), pending.created));
  if (error || !hasExtension(on, &xcb_record_id)) return false;
  Reply<xcb_generic_error_t> unrecorded(xcb_request_check(connection(), pending.mappingRecorded));
  mappingRecorded = !unrecorded;
  // Never ask for this request's reply: it streams for as long as the context
  // is enabled, and asking would block for ever. Nothing is waiting to be
  // answered on `on` (its one round trip, the extension's, is over), and
  // XCB's flush reads the socket, if at all, only before it writes, so the
  // whole stream stays in the socket. XCB's buffer holds nothing of it
  // either: before the request only whole 32-byte events can have come,
  // which XCB has taken apart into its queue, where they stay unread.
  xcb_record_enable_context(on, pending.context);
  return xcb_flush(on) > 0;
}

}  // namespace platform::x11
