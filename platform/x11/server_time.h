// X server times: 32-bit millisecond counters that wrap, turned into
// milliseconds on this machine's monotonic clock. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::x11 {

// The monotonic-clock millisecond that the 32-bit server time `serverMs`
// stands for: of all values congruent to it modulo 2^32, the one nearest to
// `nowMs + offsetMs` on the server's clock, brought back by `offsetMs`
// (server clock minus local clock).
std::int64_t unwrapServerTime(std::uint32_t serverMs, std::int64_t nowMs, std::int64_t offsetMs);

// One round trip used to tie the server clock to the local one: the local
// times before sending and after the answer came, and the server's time in
// the answer.
struct ClockSample {
  double sentMs = 0;
  double answeredMs = 0;
  std::uint32_t serverMs = 0;
};

// The offset (server minus local, in whole milliseconds) the samples show:
// taken from the sample with the shortest round trip, and exactly 0 when the
// measured offset is within that sample's uncertainty (a server on this
// machine shares the monotonic clock). 0 without samples.
std::int64_t clockOffset(const std::vector<ClockSample>& samples);

}  // namespace platform::x11
