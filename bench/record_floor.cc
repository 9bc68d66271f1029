// bench_record_floor: the least a RECORD client woken for every event can
// cost, for bench/e2e.sh to set beside the tool. It records every client's
// pointer events like the tool, sleeps in ppoll on its data connection,
// takes each reply with XCB and throws it away; it writes a line when it
// starts, at the first movement, and for each button press and release, so
// that bench_probe can time it. Single-threaded.
#include <poll.h>
#include <unistd.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main() {
  xcb_connection_t* control = xcb_connect(nullptr, nullptr);
  xcb_connection_t* data = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(control) || xcb_connection_has_error(data)) return 1;
  xcb_record_context_t context = xcb_generate_id(control);
  xcb_record_range_t range{};
  range.device_events.first = XCB_BUTTON_PRESS;
  range.device_events.last = XCB_MOTION_NOTIFY;
  xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  std::free(xcb_request_check(
      control, xcb_record_create_context_checked(control, context, 0, 1, 1, &clients, &range)));
  unsigned int sequence = xcb_record_enable_context(data, context).sequence;
  xcb_flush(data);
  std::fputs("start\n", stdout);
  std::fflush(stdout);
  bool moved = false;
  pollfd fd{xcb_get_file_descriptor(data), POLLIN, 0};
  for (;;) {
    if (ppoll(&fd, 1, nullptr, nullptr) < 0) continue;
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    while (xcb_poll_for_reply(data, sequence, &raw, &error)) {
      auto* reply = static_cast<xcb_record_enable_context_reply_t*>(raw);
      if (!reply) return 0;
      const std::uint8_t* bytes = xcb_record_enable_context_data(reply);
      int size = reply->category == 0 ? xcb_record_enable_context_data_length(reply) : 0;
      for (int at = 0; at + 32 <= size; at += 32) {
        int type = bytes[at] & 0x7f;
        const char* text = type == XCB_BUTTON_PRESS     ? "press\n"
                           : type == XCB_BUTTON_RELEASE ? "release\n"
                           : moved                      ? nullptr
                                                        : "moved\n";
        moved = true;
        if (!text) continue;
        std::fputs(text, stdout);
        std::fflush(stdout);
      }
      std::free(reply);
    }
  }
}
