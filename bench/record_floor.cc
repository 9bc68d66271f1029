// bench_record_floor: the least a RECORD client woken for every event can
// cost, for bench/e2e.sh to set beside the tool. It records every client's
// pointer events like the tool, sleeps in ppoll on its data connection,
// takes each reply with XCB and throws it away; it writes a line when it
// starts, at the first movement, and for each button press and release, so
// that bench_probe can time it. Single-threaded.
//
// With --throttled it also writes what the tool writes for the moves, and
// when: a line of a move record's length for a movement when 1/60 s has
// passed since the last, otherwise once that interval is over (the latest
// movement held meanwhile), at the first wake-up from then until a tenth of
// the wait later (at least 1 ms), which the timer ends. That is the least
// any recorder can cost that writes the tool's move lines at the tool's
// times: its wake-ups and its writes, with nothing done in between.
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long long kBetweenNs = 1000000000LL / 60;
constexpr char kMoveLine[] = "{\"t\":12.3456,\"k\":\"m\",\"x\":640.0,\"y\":400.0}\n";

long long nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void writeMove() {
  if (write(1, kMoveLine, sizeof kMoveLine - 1) < 0) std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  bool throttled = argc > 1 && std::strcmp(argv[1], "--throttled") == 0;
  int timer = throttled ? timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK) : -1;
  long long lastMove = -kBetweenNs;
  bool held = false;
  long long heldDue = 0;  // when the held movement may be written
  auto writeMoveAt = [&](long long now) {
    held = false;
    lastMove = now;
    writeMove();
  };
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
  pollfd fds[2] = {{xcb_get_file_descriptor(data), POLLIN, 0}, {timer, POLLIN, 0}};
  for (;;) {
    if (ppoll(fds, throttled ? 2 : 1, nullptr, nullptr) < 0) continue;
    if (throttled && (fds[1].revents & POLLIN)) {
      std::uint64_t expiries;
      if (read(timer, &expiries, sizeof expiries) > 0 && held) writeMoveAt(nowNs());
    }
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
        if (throttled && type == XCB_MOTION_NOTIFY) {
          long long now = nowNs();
          if (held && now >= heldDue) {
            writeMoveAt(now);
            itimerspec off{};
            timerfd_settime(timer, 0, &off, nullptr);  // it would find nothing held
          } else if (!held && now - lastMove >= kBetweenNs) {
            writeMoveAt(now);
          } else if (!held) {
            held = true;
            heldDue = lastMove + kBetweenNs;
            long long wait = heldDue - now;
            long long due = heldDue + (wait / 10 > 1000000 ? wait / 10 : 1000000);
            itimerspec when{};
            when.it_value.tv_sec = due / 1000000000LL;
            when.it_value.tv_nsec = due % 1000000000LL;
            timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
          }
        }
        if (!text) continue;
        std::fputs(text, stdout);
        std::fflush(stdout);
      }
      std::free(reply);
    }
  }
}
