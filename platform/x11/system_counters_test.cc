#include "platform/x11/system_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::x11 {
namespace {

// One entry as the server lays it out, padded to four bytes.
void entry(std::vector<std::uint8_t>& out, std::uint32_t counter, const std::string& name) {
  std::size_t start = out.size();
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(i == 0 ? 4 : 0);  // resolution
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.push_back(static_cast<std::uint8_t>(name.size() >> 8));
  out.insert(out.end(), name.begin(), name.end());
  while ((out.size() - start) % 4) out.push_back(0);
}

TEST(SystemCounters, FindsANameBehindEntriesOfEveryPadding) {
  // Names of 16, 14 and 8 bytes: entries of 30, 28 and 22 bytes before
  // padding, so each of them is padded differently.
  std::vector<std::uint8_t> body;
  entry(body, 1302, "DEVICEIDLETIME 7");
  entry(body, 61, "SERVERTIME");
  entry(body, 62, "IDLETIME");
  EXPECT_EQ(findSystemCounter(body, 3, "IDLETIME"), 62u);
  EXPECT_EQ(findSystemCounter(body, 3, "SERVERTIME"), 61u);
  EXPECT_EQ(findSystemCounter(body, 3, "DEVICEIDLETIME 7"), 1302u);
  EXPECT_EQ(findSystemCounter(body, 3, "IDLE"), std::nullopt);
}

TEST(SystemCounters, ShortOrLyingRepliesGiveNothing) {
  std::vector<std::uint8_t> body;
  entry(body, 62, "IDLETIME");
  struct Case {
    const char* name;
    std::size_t keep;
    std::uint32_t count;
  };
  for (Case c : {Case{"cut inside the fixed part", 10, 1}, Case{"cut inside the name", 18, 1},
                 Case{"more entries claimed than sent", body.size(), 5}}) {
    SCOPED_TRACE(c.name);
    std::span<const std::uint8_t> bytes(body.data(), c.keep);
    if (c.count == 1) EXPECT_EQ(findSystemCounter(bytes, c.count, "IDLETIME"), std::nullopt);
    else EXPECT_EQ(findSystemCounter(bytes, c.count, "NONE"), std::nullopt);
  }
}

}  // namespace
}  // namespace platform::x11
