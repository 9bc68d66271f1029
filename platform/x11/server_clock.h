// The server's clock tied to the local monotonic clock: a few PropertyNotify
// round trips at start-up, each riding along one of start-up's flights of
// requests, and the event times of the recorded stream on the monotonic
// clock from then on. Main thread only.
#pragma once

#include <cstdint>

namespace platform::x11 {

// Makes the private, unmapped window whose property changes the server
// answers with its time. REQUIRES: a control connection.
void startCalibration();

// Asks for one sample, if the calibration wants more, and sends the flight
// of requests off.
void sendClockSample();

// Waits for the answer to the sample in flight and keeps it; other events
// that come meanwhile are handled as the run loop handles them. A sample
// that gets no answer in time ends the calibration with the samples so far.
void takeClockSample();

// Fixes the offset between the clocks from the samples taken.
void finishCalibration();

// A server time of a recorded event, in systemUptime() seconds: unwrapped to
// the value nearest now and moved by the offset.
double eventSeconds(std::uint32_t serverMs);

// How long start-up waits for one answer of the server's, in milliseconds.
inline constexpr int kCalibrationTimeoutMs = 1000;

}  // namespace platform::x11
