#include "platform/x11/server_time.h"

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

constexpr std::int64_t kWrap = std::int64_t{1} << 32;

TEST(ServerTime, UnwrapsToTheValueNearestNow) {
  struct Case {
    std::uint32_t server;
    std::int64_t now;
    std::int64_t offset;
    std::int64_t want;
  };
  const Case cases[] = {
      {1000, 1003, 0, 1000},                       // a little in the past
      {1010, 1003, 0, 1010},                       // a little ahead
      {4294967000u, kWrap + 200, 0, 4294967000},   // just before a wrap, read just after it
      {100, kWrap - 50, 0, kWrap + 100},           // just after a wrap, read just before it
      {227, 3 * kWrap + 300, 0, 3 * kWrap + 227},  // after several wraps
      // A remote server whose clock runs 1078090 ms behind ours.
      {static_cast<std::uint32_t>(5000000 - 1078090), 5000010, -1078090, 5000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(unwrapServerTime(c.server, c.now, c.offset), c.want);
  }
}

TEST(ServerTime, LocalServerGetsOffsetZero) {
  // Server time truncates: 0.4 ms into its millisecond 5000.
  EXPECT_EQ(clockOffset({{5000.2, 5000.6, 5000}}), 0);
  EXPECT_EQ(clockOffset({}), 0);
}

TEST(ServerTime, RemoteServerOffsetComesFromTheShortestRoundTrip) {
  std::vector<ClockSample> samples = {
      {1000.0, 1060.0, 9030},   // 60 ms round trip, suggests +8000
      {2000.0, 2020.0, 10009},  // 20 ms round trip: 10009.5 - 2010 = 7999.5
  };
  std::int64_t offset = clockOffset(samples);
  EXPECT_GE(offset, 7999);
  EXPECT_LE(offset, 8000);
}

TEST(ServerTime, RemoteServerAcrossTheWrap) {
  // The server's counter sits just before 2^32 while ours reads 10 s.
  std::uint32_t server = 4294967000u;
  std::int64_t offset = clockOffset({{10000.0, 10001.0, server}});
  EXPECT_EQ(offset, static_cast<std::int64_t>(server) - kWrap - 10000);
  EXPECT_EQ(unwrapServerTime(server + 500u, 10500, offset), 10500);
  EXPECT_EQ(unwrapServerTime(static_cast<std::uint32_t>(server + 2000u), 12000, offset), 12000);
}

}  // namespace
}  // namespace platform::x11
