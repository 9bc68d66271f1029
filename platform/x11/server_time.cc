// Server-time unwrapping and clock calibration.
#include "platform/x11/server_time.h"

#include <cmath>

namespace platform::x11 {

std::int64_t unwrapServerTime(std::uint32_t serverMs, std::int64_t nowMs, std::int64_t offsetMs) {
  constexpr std::int64_t kWrap = std::int64_t{1} << 32;
  std::int64_t expect = nowMs + offsetMs;
  std::int64_t candidate = (expect & ~(kWrap - 1)) | serverMs;
  if (candidate - expect > kWrap / 2) {
    candidate -= kWrap;
  } else if (expect - candidate > kWrap / 2) {
    candidate += kWrap;
  }
  return candidate - offsetMs;
}

std::int64_t clockOffset(const std::vector<ClockSample>& samples) {
  const ClockSample* best = nullptr;
  for (const ClockSample& s : samples) {
    if (!best || s.answeredMs - s.sentMs < best->answeredMs - best->sentMs) best = &s;
  }
  if (!best) return 0;
  double roundTrip = best->answeredMs - best->sentMs;
  double middle = (best->sentMs + best->answeredMs) / 2;
  // The server's counter truncates, so its true time lies half a millisecond
  // past the one it gives, on average. Compare against a local time in the
  // same 32-bit range by unwrapping first.
  std::int64_t server = unwrapServerTime(best->serverMs, static_cast<std::int64_t>(middle), 0);
  double offset = (static_cast<double>(server) + 0.5) - middle;
  double uncertainty = roundTrip / 2 + 0.5;
  if (std::fabs(offset) <= uncertainty + 1.0) return 0;
  return static_cast<std::int64_t>(std::llround(offset));
}

}  // namespace platform::x11
