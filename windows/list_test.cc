#include "windows/list.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/desktop_fake.h"

namespace windows {
namespace {

using platform::Dictionary;
using platform::Value;

Value bounds(double x, double y, double w, double h) {
  auto d = std::make_shared<Dictionary>();
  (*d)[std::string(platform::kBoundsX)] = {x};
  (*d)[std::string(platform::kBoundsY)] = {y};
  (*d)[std::string(platform::kBoundsWidth)] = {w};
  (*d)[std::string(platform::kBoundsHeight)] = {h};
  return {std::shared_ptr<const Dictionary>(d)};
}

// An ordinary, listable window of the process.
Dictionary window(std::int64_t number, std::int64_t pid, std::string owner = "Owner") {
  Dictionary d;
  d[std::string(platform::kCGWindowNumber)] = {number};
  d[std::string(platform::kCGWindowOwnerPID)] = {pid};
  d[std::string(platform::kCGWindowLayer)] = {std::int64_t{0}};
  d[std::string(platform::kCGWindowBounds)] = bounds(10, 20, 300, 200);
  d[std::string(platform::kCGWindowOwnerName)] = {std::move(owner)};
  d[std::string(platform::kCGWindowIsOnscreen)] = {true};
  return d;
}

Value entry(Dictionary d) {
  return {std::shared_ptr<const Dictionary>(std::make_shared<Dictionary>(std::move(d)))};
}

class ListWindows : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }

  void give(std::vector<Dictionary> windows) {
    std::vector<Value> list;
    for (Dictionary& d : windows) list.push_back(entry(std::move(d)));
    fake::desktop().windowList = std::move(list);
  }

  // The array written, parsed; fails the test unless it was written as the
  // text and then a line feed, in two writes.
  nlohmann::json written() {
    const auto& writes = fake::desktop().standardOutputWrites;
    EXPECT_EQ(writes.size(), 2u);
    if (writes.size() != 2) return nullptr;
    EXPECT_EQ(writes[1], "\n");
    EXPECT_EQ(writes[0].find('\n'), std::string::npos);
    return nlohmann::json::parse(writes[0]);
  }

  std::vector<std::int64_t> zs() {
    std::vector<std::int64_t> all;
    for (const auto& record : written()) all.push_back(record["z"].get<std::int64_t>());
    return all;
  }
};

TEST_F(ListWindows, NoUsableListGivesAnEmptyArray) {
  struct Case {
    const char* name;
    std::optional<std::vector<Value>> list;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing from the server", std::nullopt});
  cases.push_back({"an empty list", std::vector<Value>{}});
  cases.push_back({"one element is a number",
                   std::vector<Value>{entry(window(1, 10)), Value{std::int64_t{5}}}});
  cases.push_back(
      {"one element is a text", std::vector<Value>{Value{std::string("w")}, entry(window(1, 10))}});
  cases.push_back(
      {"one element is a null dictionary",
       std::vector<Value>{entry(window(1, 10)), Value{std::shared_ptr<const Dictionary>()}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::desktop().windowList = c.list;
    listWindows();
    EXPECT_EQ(fake::desktop().standardOutputWrites, (std::vector<std::string>{"[]", "\n"}));
    EXPECT_EQ(fake::desktop().windowListOptions, std::vector<std::uint32_t>{16});
    EXPECT_TRUE(fake::desktop().appQueries.empty());
  }
}

TEST_F(ListWindows, WritesEveryMemberWithItsJsonType) {
  fake::desktop().apps[812] = {"Editor", "org.example.Editor"};
  Dictionary d = window(301, 812);
  d[std::string(platform::kCGWindowBounds)] = bounds(-5, 80.5, 640, 400.25);
  give({d});
  listWindows();
  nlohmann::json array = written();
  ASSERT_EQ(array.size(), 1u);
  const nlohmann::json& r = array[0];
  EXPECT_EQ(r.size(), 10u);
  for (const char* key : {"id", "pid", "z"}) EXPECT_TRUE(r[key].is_number_integer()) << key;
  EXPECT_EQ(r["id"], 301);
  EXPECT_EQ(r["pid"], 812);
  EXPECT_EQ(r["z"], 0);
  EXPECT_EQ(r["app"], "Editor");
  EXPECT_EQ(r["bundle"], "org.example.Editor");
  EXPECT_EQ(r["x"], -5.0);
  EXPECT_EQ(r["y"], 80.5);
  EXPECT_EQ(r["w"], 640.0);
  EXPECT_EQ(r["h"], 400.25);
  EXPECT_EQ(r["on"], true);
}

TEST_F(ListWindows, SkipsAWindowThatFailsAnyTestWithoutAQuery) {
  auto without = [](std::string_view key) {
    Dictionary d = window(7, 70);
    d.erase(std::string(key));
    return d;
  };
  auto with = [](std::string_view key, Value v) {
    Dictionary d = window(7, 70);
    d[std::string(key)] = std::move(v);
    return d;
  };
  // Bounds of 1, 2, 3, 4 with the key set to `v`, or removed.
  auto boundsWith = [&](std::string_view key, std::optional<Value> v) {
    auto b = std::make_shared<Dictionary>(
        *std::get<std::shared_ptr<const Dictionary>>(bounds(1, 2, 3, 4).v));
    b->erase(std::string(key));
    if (v) (*b)[std::string(key)] = std::move(*v);
    return with(platform::kCGWindowBounds, {std::shared_ptr<const Dictionary>(b)});
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Dictionary d;
  };
  const Case cases[] = {
      {"no number", without(platform::kCGWindowNumber)},
      {"number is a text", with(platform::kCGWindowNumber, {std::string("7")})},
      {"number has a fraction", with(platform::kCGWindowNumber, {7.5})},
      {"number is a boolean", with(platform::kCGWindowNumber, {true})},
      {"number beyond int64", with(platform::kCGWindowNumber, {9223372036854775808.0})},
      {"number is not finite", with(platform::kCGWindowNumber, {inf})},
      {"no pid", without(platform::kCGWindowOwnerPID)},
      {"pid has a fraction", with(platform::kCGWindowOwnerPID, {70.25})},
      {"pid is a boolean", with(platform::kCGWindowOwnerPID, {false})},
      {"no layer", without(platform::kCGWindowLayer)},
      {"layer 1", with(platform::kCGWindowLayer, {std::int64_t{1}})},
      {"layer -1", with(platform::kCGWindowLayer, {std::int64_t{-1}})},
      {"layer is a text", with(platform::kCGWindowLayer, {std::string("0")})},
      {"layer is false", with(platform::kCGWindowLayer, {false})},
      {"layer 0.5", with(platform::kCGWindowLayer, {0.5})},
      {"no bounds", without(platform::kCGWindowBounds)},
      {"bounds is a text", with(platform::kCGWindowBounds, {std::string("0 0 1 1")})},
      {"bounds is a list", with(platform::kCGWindowBounds,
                                {std::make_shared<const std::vector<Value>>(std::vector<Value>{
                                    Value{1.0}, Value{2.0}, Value{3.0}, Value{4.0}})})},
      {"bounds without a height", boundsWith(platform::kBoundsHeight, std::nullopt)},
      {"bounds with a text width", boundsWith(platform::kBoundsWidth, Value{std::string("3")})},
      {"bounds with a NaN x", boundsWith(platform::kBoundsX, Value{nan})},
      {"bounds with an infinite height", boundsWith(platform::kBoundsHeight, Value{-inf})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::desktop().apps[70] = {"App", "b"};
    give({c.d});
    listWindows();
    EXPECT_EQ(fake::desktop().standardOutputWrites, (std::vector<std::string>{"[]", "\n"}));
    EXPECT_TRUE(fake::desktop().appQueries.empty());
  }
}

TEST_F(ListWindows, WholeDoublesCountAsIntegers) {
  Dictionary d = window(0, 0);
  d[std::string(platform::kCGWindowNumber)] = {301.0};
  d[std::string(platform::kCGWindowOwnerPID)] = {-812.0};
  d[std::string(platform::kCGWindowLayer)] = {-0.0};
  Dictionary big = window(std::numeric_limits<std::int64_t>::min(), 5);
  big[std::string(platform::kCGWindowNumber)] = {-9223372036854775808.0};
  give({d, window(9007199254740993, 5), big});
  listWindows();
  nlohmann::json array = written();
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array[0]["id"].get<std::int64_t>(), 301);
  EXPECT_EQ(array[0]["pid"].get<std::int64_t>(), -812);
  // Integers are written whole, not through a double.
  EXPECT_EQ(array[1]["id"].get<std::int64_t>(), 9007199254740993);
  EXPECT_EQ(array[2]["id"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST_F(ListWindows, PositionsCountSkippedEntries) {
  Dictionary menu = window(1, 10);
  menu[std::string(platform::kCGWindowLayer)] = {std::int64_t{24}};
  Dictionary noBounds = window(3, 10);
  noBounds.erase(std::string(platform::kCGWindowBounds));
  give({menu, window(2, 10), noBounds, window(4, 11), window(5, 10)});
  listWindows();
  EXPECT_EQ(zs(), (std::vector<std::int64_t>{1, 3, 4}));
  std::vector<std::int64_t> ids;
  for (const auto& record : written()) ids.push_back(record["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 4, 5}));
}

TEST_F(ListWindows, AsksOncePerProcessAndKeepsTheFirstWindowsEntry) {
  // The application has no name, so the first window's owner name is used,
  // and it stays for the process's later windows whatever they say.
  fake::desktop().apps[42] = {std::nullopt, "org.example.Two"};
  Dictionary second = window(2, 42, "Second");
  second[std::string(platform::kCGWindowOwnerName)] = {std::int64_t{9}};
  give({window(1, 42, "First"), window(5, 7, "Other"), second, window(3, 42, "Third")});
  listWindows();
  EXPECT_EQ(fake::desktop().appQueries, (std::vector<pid_t>{42, 7}));
  // Each query comes with the entry that created the process's entry.
  EXPECT_EQ(fake::desktop().appQueryWindows, (std::vector<std::int64_t>{1, 5}));
  nlohmann::json array = written();
  ASSERT_EQ(array.size(), 4u);
  for (int i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(array[i]["app"], "First");
    EXPECT_EQ(array[i]["bundle"], "org.example.Two");
  }
  EXPECT_EQ(array[1]["app"], "Other");
  EXPECT_EQ(array[1]["bundle"], "");
}

TEST_F(ListWindows, NameAndBundleFallBack) {
  struct Case {
    const char* name;
    std::optional<platform::RunningApplication> app;
    std::optional<Value> owner;
    const char* wantApp;
    const char* wantBundle;
  };
  using RA = platform::RunningApplication;
  const Case cases[] = {
      {"name and bundle", RA{"Editor", "org.example.Editor"}, Value{std::string("Owner")}, "Editor",
       "org.example.Editor"},
      {"no bundle identifier", RA{"Editor", std::nullopt}, Value{std::string("Owner")}, "Editor",
       ""},
      {"an empty name is a name", RA{"", "b"}, Value{std::string("Owner")}, "", "b"},
      {"no name: the owner name", RA{std::nullopt, "b"}, Value{std::string("Owner")}, "Owner", "b"},
      {"process gone", std::nullopt, Value{std::string("Owner")}, "Owner", ""},
      {"process gone, owner name not a text", std::nullopt, Value{std::int64_t{3}}, "", ""},
      {"process gone, no owner name", std::nullopt, std::nullopt, "", ""},
      {"no name, no owner name", RA{std::nullopt, std::nullopt}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    if (c.app) fake::desktop().apps[812] = *c.app;
    Dictionary d = window(1, 812);
    d.erase(std::string(platform::kCGWindowOwnerName));
    if (c.owner) d[std::string(platform::kCGWindowOwnerName)] = *c.owner;
    give({d});
    listWindows();
    nlohmann::json array = written();
    ASSERT_EQ(array.size(), 1u);
    EXPECT_EQ(array[0]["app"], c.wantApp);
    EXPECT_EQ(array[0]["bundle"], c.wantBundle);
    EXPECT_EQ(fake::desktop().appQueries, std::vector<pid_t>{812});
  }
}

TEST_F(ListWindows, APidBeyond32BitsIsListedWithoutAQuery) {
  const std::int64_t big = std::int64_t{1} << 32;  // would truncate to pid 0
  fake::desktop().apps[0] = {"Wrong", "wrong"};
  give({window(1, big, "Owner"), window(2, -2147483649LL, "Low"), window(3, 2147483647, "Max")});
  listWindows();
  EXPECT_EQ(fake::desktop().appQueries, std::vector<pid_t>{2147483647});
  nlohmann::json array = written();
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array[0]["pid"].get<std::int64_t>(), big);
  EXPECT_EQ(array[0]["app"], "Owner");
  EXPECT_EQ(array[0]["bundle"], "");
  EXPECT_EQ(array[1]["app"], "Low");
}

TEST_F(ListWindows, OnIsTrueOnlyForABooleanTrue) {
  struct Case {
    const char* name;
    std::optional<Value> on;
    bool want;
  };
  const Case cases[] = {
      {"true", Value{true}, true},
      {"false", Value{false}, false},
      {"missing", std::nullopt, false},
      {"the integer 1", Value{std::int64_t{1}}, false},
      {"the text true", Value{std::string("true")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    Dictionary d = window(1, 2);
    d.erase(std::string(platform::kCGWindowIsOnscreen));
    if (c.on) d[std::string(platform::kCGWindowIsOnscreen)] = *c.on;
    give({d});
    listWindows();
    nlohmann::json array = written();
    ASSERT_EQ(array.size(), 1u);
    EXPECT_EQ(array[0]["on"], c.want);
  }
}

TEST_F(ListWindows, WidthAndHeightAreStandardisedButTheOriginIsNot) {
  Dictionary d = window(1, 2);
  d[std::string(platform::kCGWindowBounds)] = bounds(100, 50, -30, -40);
  give({d});
  listWindows();
  nlohmann::json array = written();
  ASSERT_EQ(array.size(), 1u);
  EXPECT_EQ(array[0]["x"], 100.0);
  EXPECT_EQ(array[0]["y"], 50.0);
  EXPECT_EQ(array[0]["w"], 30.0);
  EXPECT_EQ(array[0]["h"], 40.0);
}

TEST_F(ListWindows, AWriterFailureGivesAnEmptyArray) {
  fake::desktop().jsonFails = true;
  give({window(1, 2), window(3, 4)});
  listWindows();
  EXPECT_EQ(fake::desktop().standardOutputWrites, (std::vector<std::string>{"[]", "\n"}));
}

TEST_F(ListWindows, NamesReadBackExactly) {
  const std::string name = "Quote\" Back\\slash\nTab\t\x01 Caf\xc3\xa9 \xf0\x9f\x98\x80";
  fake::desktop().apps[2] = {name, "org.example.\xe2\x9c\x93"};
  give({window(1, 2)});
  listWindows();
  nlohmann::json array = written();
  ASSERT_EQ(array.size(), 1u);
  EXPECT_EQ(array[0]["app"], name);
  EXPECT_EQ(array[0]["bundle"], "org.example.\xe2\x9c\x93");
}

}  // namespace
}  // namespace windows
