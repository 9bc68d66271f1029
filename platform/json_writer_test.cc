#include "platform/json_writer.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

std::string oneString(const std::string& text) {
  std::optional<std::string> json = jsonText({{{"s", {text}}}});
  EXPECT_TRUE(json);
  return json.value_or("");
}

TEST(JsonWriter, StringsReadBackExactly) {
  const std::string cases[] = {
      "",
      "plain",
      "a \"quoted\" word",
      "back\\slash and \\\" both",
      "line\nfeed, return\r, tab\t, form\f, backspace\b",
      std::string("nul\0inside", 10),
      "\x01\x02\x1f\x7f",
      "Caf\xc3\xa9 cr\xc3\xa8me",
      "\xf0\x9f\x98\x80 emoji, \xe2\x80\xa8 line separator, \xef\xbf\xbf last of the plane",
      "/slash </script>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string json = oneString(text);
    // One line, and no raw control character anywhere in it.
    for (unsigned char c : json) EXPECT_GE(c, 0x20) << json;
    nlohmann::json back = nlohmann::json::parse(json);
    EXPECT_EQ(back[0]["s"].get<std::string>(), text);
  }
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a stray high byte",
       "a\xff"
       "b"},
      {"a lone continuation byte",
       "a\x80"
       "b"},
      {"a sequence cut short",
       "a\xc3"
       "b"},
      {"a sequence cut short at the end", "ab\xe2\x9c"},
      {"an overlong slash",
       "a\xc0\xaf"
       "b"},
      {"a UTF-16 surrogate",
       "a\xed\xa0\x80"
       "b"},
      {"beyond U+10FFFF",
       "a\xf4\x90\x80\x80"
       "b"},
      {"Latin-1 text", "Caf\xe9 cr\xe8me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad string sits between two good ones, which must survive intact.
    std::optional<std::string> json = jsonText({{{"before", {std::string("\xc3\xa9")}},
                                                 {"s", {c.bytes}},
                                                 {"after", {std::string("ok")}}}});
    ASSERT_TRUE(json);
    nlohmann::json back = nlohmann::json::parse(*json);  // throws on invalid UTF-8
    std::string s = back[0]["s"].get<std::string>();
    EXPECT_NE(s.find(kReplacement), std::string::npos) << s;
    EXPECT_EQ(s.front(), c.bytes.front());
    EXPECT_EQ(back[0]["before"], "\xc3\xa9");
    EXPECT_EQ(back[0]["after"], "ok");
  }
  nlohmann::json back =
      nlohmann::json::parse(oneString("a\xff"
                                      "b"));
  EXPECT_EQ(back[0]["s"], "a" + kReplacement + "b");
}

TEST(JsonWriter, NumbersKeepTheirKindAndValue) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  std::optional<std::string> json = jsonText({{{"i", {big}},
                                               {"j", {small}},
                                               {"k", {std::int64_t{0}}},
                                               {"d", {80.5}},
                                               {"e", {0.1}},
                                               {"f", {-1e300}},
                                               {"g", {5e-324}},
                                               {"w", {640.0}},
                                               {"t", {true}},
                                               {"u", {false}}}});
  ASSERT_TRUE(json);
  nlohmann::json back = nlohmann::json::parse(*json);
  const nlohmann::json& o = back[0];
  EXPECT_TRUE(o["i"].is_number_integer());
  EXPECT_EQ(o["i"].get<std::int64_t>(), big);
  EXPECT_EQ(o["j"].get<std::int64_t>(), small);
  EXPECT_EQ(o["k"].get<std::int64_t>(), 0);
  EXPECT_EQ(o["d"].get<double>(), 80.5);
  EXPECT_EQ(o["e"].get<double>(), 0.1);
  EXPECT_EQ(o["f"].get<double>(), -1e300);
  EXPECT_EQ(o["g"].get<double>(), 5e-324);
  EXPECT_EQ(o["w"].get<double>(), 640.0);
  EXPECT_EQ(o["t"], true);
  EXPECT_EQ(o["u"], false);
}

TEST(JsonWriter, CompactInTheOrderGiven) {
  EXPECT_EQ(jsonText({}), "[]");
  EXPECT_EQ(jsonText({{}, {}}), "[{},{}]");
  EXPECT_EQ(jsonText({{{"z", {std::int64_t{2}}}, {"a", {std::string("x")}}}, {{"on", {false}}}}),
            R"([{"z":2,"a":"x"},{"on":false}])");
}

TEST(JsonWriter, GivesNothingForANumberThatIsNotFinite) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(jsonText({{{"x", {1.0}}}, {{"x", {bad}}}}));
  }
}

TEST(BoundsDictionary, NeedsFourFiniteNumbers) {
  auto make = [](Value x) {
    Dictionary d;
    d[std::string(kBoundsX)] = x;
    d[std::string(kBoundsY)] = {std::int64_t{-20}};
    d[std::string(kBoundsWidth)] = {640.5};
    d[std::string(kBoundsHeight)] = {std::int64_t{480}};
    return d;
  };
  std::optional<CGRect> r = rectFromDictionary(make({std::int64_t{3}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 3);
  EXPECT_EQ(r->y, -20);
  EXPECT_EQ(r->width, 640.5);
  EXPECT_EQ(r->height, 480);
  EXPECT_FALSE(rectFromDictionary(make({std::string("3")})));
  EXPECT_FALSE(rectFromDictionary(make({true})));
  EXPECT_FALSE(rectFromDictionary(make({std::nan("")})));
  EXPECT_FALSE(rectFromDictionary(make({std::numeric_limits<double>::infinity()})));
  Dictionary three = make({1.0});
  three.erase(std::string(kBoundsWidth));
  EXPECT_FALSE(rectFromDictionary(three));
}

}  // namespace
}  // namespace platform
