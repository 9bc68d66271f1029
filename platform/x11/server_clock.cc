// The clock calibration and the recorded events' times. A local server
// shares the monotonic clock, so its offset comes out as exactly 0; a remote
// one gets the measured offset. The probe window is private and unmapped, so
// no other client notices it. Main thread only.
#include "platform/x11/server_clock.h"

#include <xcb/xcb.h>

#include <vector>

#include "platform/posix/clock.h"
#include "platform/x11/connection.h"
#include "platform/x11/run_loop.h"
#include "platform/x11/server_time.h"

namespace platform::x11 {

namespace {

constexpr std::size_t kCalibrationRounds = 3;

xcb_window_t probe = 0;
bool calibrating = false;
double sampleSentMs = 0;
std::vector<ClockSample> clockSamples;

// Server clock minus local monotonic clock, in milliseconds.
std::int64_t serverOffsetMs = 0;

// The clock reading eventSeconds() places events with, and the server time
// of the event it was read for.
bool haveReading = false;
std::int64_t readingMs = 0;
std::uint32_t readingServerMs = 0;

}  // namespace

void startCalibration() {
  xcb_connection_t* c = connection();
  probe = xcb_generate_id(c);
  std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, probe, screen()->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
  calibrating = true;
}

// Appends nothing to the probe's property, which the server answers with a
// PropertyNotify that carries its time.
void sendClockSample() {
  xcb_connection_t* c = connection();
  if (calibrating && clockSamples.size() < kCalibrationRounds) {
    xcb_change_property(c, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
  }
  sampleSentMs = posix::monotonicMs();
  xcb_flush(c);
}

void takeClockSample() {
  if (!calibrating || clockSamples.size() >= kCalibrationRounds) return;
  double deadline = sampleSentMs + kCalibrationTimeoutMs;
  for (;;) {
    Reply<xcb_generic_event_t> ev(waitForControlEvent(deadline));
    if (!ev) {
      calibrating = false;
      return;
    }
    if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
      if (notify->window == probe) {
        clockSamples.push_back({sampleSentMs, posix::monotonicMs(), notify->time});
        return;
      }
    } else {
      takeControlEvent(ev.get());
    }
  }
}

void finishCalibration() {
  xcb_destroy_window(connection(), probe);
  serverOffsetMs = clockOffset(clockSamples);
}

double eventSeconds(std::uint32_t serverMs) {
  // The clock only says in which turn of the server's 32-bit milliseconds
  // (49.7 days) an event falls: the one nearest the reading. A reading 17
  // minutes older says the same for every time but those 24.8 days off, so
  // the clock is read again only once the server's time has moved that far
  // from the event of the last reading, not for every event.
  constexpr std::int64_t kRereadAfterMs = 1 << 20;
  std::int64_t moved = static_cast<std::int32_t>(serverMs - readingServerMs);
  if (!haveReading || moved > kRereadAfterMs || moved < -kRereadAfterMs) {
    readingMs = static_cast<std::int64_t>(posix::monotonicMs());
    readingServerMs = serverMs;
    haveReading = true;
  }
  return static_cast<double>(unwrapServerTime(serverMs, readingMs, serverOffsetMs)) / 1e3;
}

}  // namespace platform::x11
