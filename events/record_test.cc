#include "events/record.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/desktop_fake.h"

namespace events {
namespace {

class Record : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
};

TEST_F(Record, SampleLinesReadExactly) {
  say(startLine({512, 384.3}, 1700000000.123456).view());
  say(line(0.75, "m", {101.5, 199}).view());
  say(line(1.5, "d", {100, 200}).view());
  say(line(2.25, "u", {100, 200}, kRightButton).view());
  say(line(3, "w", {100, 200}, wheelExtra(-40).view()).view());
  EXPECT_EQ(fake::output(),
            "{\"t\":0,\"k\":\"s\",\"x\":512.0,\"y\":384.3,\"epoch\":1700000000.1235}\n"
            "{\"t\":0.7500,\"k\":\"m\",\"x\":101.5,\"y\":199.0}\n"
            "{\"t\":1.5000,\"k\":\"d\",\"x\":100.0,\"y\":200.0}\n"
            "{\"t\":2.2500,\"k\":\"u\",\"x\":100.0,\"y\":200.0,\"b\":2}\n"
            "{\"t\":3.0000,\"k\":\"w\",\"x\":100.0,\"y\":200.0,\"dy\":-40.0}\n");
}

TEST_F(Record, NumbersFollowPrintfFixedPoint) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {0.00004, 4, "0.0000"},
      {-0.04, 1, "-0.0"},
      {-0.0, 1, "-0.0"},
      {0.05, 1, "0.1"},
      {0.25, 1, "0.2"},
      {2.675, 1, "2.7"},
      {1e21, 1, "1000000000000000000000.0"},
      {-123.456, 4, "-123.4560"},
      {0.00005, 4, "0.0001"},
      {12345.67891, 4, "12345.6789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Text text;
    appendFixed(text, c.value, c.digits);
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.*f", c.digits, c.value);
    EXPECT_EQ(text.view(), c.text);
    EXPECT_EQ(text.view(), printed);  // the C library agrees in the C locale
  }
}

TEST_F(Record, NumbersAgreeWithPrintfAcrossTiesAndMagnitudes) {
  // Record numbers are formatted in integers when they are clearly away
  // from a rounding tie; the C library is the judge of every digit. Values
  // on and beside the ties of both precisions, whole pixels, server times,
  // and random bit patterns of every size.
  std::vector<double> values;
  for (int k = -2000; k <= 2000; ++k) {
    double tie1 = k / 20.0, tie4 = k * 0.00005;
    for (double v : {tie1, tie4, k * 0.1, k / 3.0, k * 1000.0 + 0.05, k * 65536.0 / 1000.0}) {
      values.push_back(v);
      values.push_back(std::nextafter(v, 1e300));
      values.push_back(std::nextafter(v, -1e300));
    }
  }
  std::mt19937_64 bits(20261219);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t b = bits();
    double v;
    std::memcpy(&v, &b, sizeof v);
    values.push_back(v);
    values.push_back(std::ldexp(static_cast<double>(b >> 11), -static_cast<int>(b % 60)));
  }
  for (double v : values) {
    for (int digits : {1, 4}) {
      Text text;
      appendFixed(text, v, digits);
      char printed[kTextCapacity];
      std::snprintf(printed, sizeof printed, "%.*f", digits, v);
      ASSERT_EQ(text.view(), printed) << std::hexfloat << v << " with " << digits << " digits";
    }
  }
}

TEST_F(Record, WheelExtraOfATinyNegativeAmountIsNegativeZero) {
  EXPECT_EQ(wheelExtra(-0.04).view(), ",\"dy\":-0.0");
}

TEST_F(Record, HugeValuesAreWrittenWhole) {
  std::string t = std::string(line(1e300, "m", {-1e300, 1e300}).view());
  EXPECT_EQ(t.substr(0, 6), "{\"t\":1");
  EXPECT_EQ(t.back(), '}');
  EXPECT_GT(t.size(), 900u);
}

TEST_F(Record, LinesIgnoreTheUserLocale) {
  // Under a locale whose decimal separator is a comma the lines stay the same.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!set) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  say(line(1.5, "w", {100.25, 2}, wheelExtra(-40).view()).view());
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(fake::output(), "{\"t\":1.5000,\"k\":\"w\",\"x\":100.2,\"y\":2.0,\"dy\":-40.0}\n");
}

}  // namespace
}  // namespace events
