#include "platform/x11/window_decode.h"

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

// Made-up atom numbers for the interned names.
Atoms testAtoms() {
  Atoms a;
  a.utf8String = 300;
  a.compoundText = 301;
  a.netWmStateHidden = 310;
  for (std::size_t i = 0; i < a.windowTypes.size(); ++i) {
    a.windowTypes[i] = static_cast<std::uint32_t>(400 + i);
  }
  return a;
}
const Atoms kAtoms = testAtoms();

std::uint32_t typeAtom(WindowType t) { return kAtoms.windowTypes[static_cast<std::size_t>(t)]; }

// A GetProperty reply as the server sends it: the 32-byte header, then the
// value padded to 4 bytes. `items` and `lengthUnits` default to what the
// value implies; a test can make them lie.
std::vector<std::uint8_t> reply(std::uint32_t type, std::uint8_t format, const std::string& value,
                                std::optional<std::uint32_t> items = std::nullopt,
                                std::optional<std::uint32_t> lengthUnits = std::nullopt) {
  std::vector<std::uint8_t> b(32 + (value.size() + 3) / 4 * 4, 0);
  b[0] = 1;
  b[1] = format;
  std::uint32_t length = lengthUnits.value_or(static_cast<std::uint32_t>((value.size() + 3) / 4));
  std::uint32_t n = 0;
  if (items) {
    n = *items;
  } else if (format >= 8) {
    n = static_cast<std::uint32_t>(value.size() / (format / 8));
  }
  std::memcpy(&b[4], &length, 4);
  std::memcpy(&b[8], &type, 4);
  std::memcpy(&b[16], &n, 4);
  std::copy(value.begin(), value.end(), b.begin() + 32);
  return b;
}

std::string words(const std::vector<std::uint32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// The decoded reply; its bytes are kept until the tests end, since the view
// points into them.
std::optional<Property> property(std::vector<std::uint8_t> bytes) {
  static std::list<std::vector<std::uint8_t>> kept;
  kept.push_back(std::move(bytes));
  return readProperty(kept.back());
}

TEST(PropertyReply, ChecksTheHeaderBeforeTheValue) {
  std::string three = words({7, 8, 9});
  auto good = property(reply(kAtomCardinal, 32, three));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->type, kAtomCardinal);
  EXPECT_EQ(good->items, 3u);
  EXPECT_EQ(good->value.size(), 12u);
  EXPECT_EQ(readCardinals(good, kAtomCardinal), (std::vector<std::uint32_t>{7, 8, 9}));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> truncated = reply(kAtomCardinal, 32, three);
  truncated.resize(40);
  std::vector<std::uint8_t> error = reply(kAtomCardinal, 32, three);
  error[0] = 0;
  const Case cases[] = {
      {"no such property", reply(0, 0, "")},
      {"format 7", reply(kAtomCardinal, 7, "abcd", 4)},
      {"format 0 with a type", reply(kAtomCardinal, 0, "abcd", 4)},
      {"more items than data", reply(kAtomCardinal, 32, three, 4)},
      {"a huge item count", reply(kAtomString, 8, "ab", 0xffffffffu)},
      {"length beyond the bytes that came", truncated},
      {"a length that overflows 32 bits", reply(kAtomString, 8, "ab", 2, 0x40000001u)},
      {"an error, not a reply", error},
      {"shorter than a header", std::vector<std::uint8_t>(31, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readProperty(c.bytes));
  }
}

TEST(PropertyReply, NumbersNeedTheirTypeAndFormat) {
  EXPECT_FALSE(readCardinals(property(reply(kAtomWindow, 32, words({1}))), kAtomCardinal));
  EXPECT_FALSE(readCardinals(property(reply(kAtomCardinal, 8, "abcd")), kAtomCardinal));
  EXPECT_FALSE(readCardinals(std::nullopt, kAtomCardinal));
  EXPECT_EQ(readCardinals(property(reply(kAtomCardinal, 32, "")), kAtomCardinal),
            std::vector<std::uint32_t>{});
  EXPECT_FALSE(readCardinal(property(reply(kAtomCardinal, 32, "")), kAtomCardinal));
  EXPECT_EQ(readCardinal(property(reply(kAtomWindow, 32, words({0x400001, 5}))), kAtomWindow),
            0x400001u);
}

TEST(PropertyReply, TextIsUtf8Whatever8BitTypeItCame) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::uint8_t format;
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"ASCII STRING", kAtomString, 8, "XTerm", "XTerm"},
      {"Latin-1 STRING", kAtomString, 8, "Caf\xe9 cr\xe8me", "Caf\xc3\xa9 cr\xc3\xa8me"},
      {"UTF-8 in a STRING", kAtomString, 8, "\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
      {"a lone high byte in a STRING", kAtomString, 8, "a\xff", "a\xc3\xbf"},
      {"COMPOUND_TEXT without escapes", 301, 8, "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
      {"UTF8_STRING kept byte for byte", 300, 8, "bad\xff", "bad\xff"},
      {"a terminating NUL", kAtomString, 8, std::string("host\0", 5), "host"},
      {"a NUL inside stays", 300, 8, std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", kAtomString, 8, "", ""},
      {"format 16", kAtomString, 16, "abcd", std::nullopt},
      {"a CARDINAL", kAtomCardinal, 8, "abcd", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readText(property(reply(c.type, c.format, c.bytes)), kAtoms), c.want);
  }
  EXPECT_FALSE(readText(std::nullopt, kAtoms));
  // A server that never interned UTF8_STRING: type 0 cannot match it.
  Atoms none;
  EXPECT_FALSE(readText(property(reply(300, 8, "x")), none));
}

TEST(PropertyReply, ClassNameIsTheSecondString) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::string("xterm\0XTerm\0", 12), "XTerm"},
      {std::string("xterm\0XTerm", 11), "XTerm"},  // no final NUL
      {std::string("xterm\0\0", 7), "xterm"},      // empty class: the instance
      {std::string("xterm", 5), "xterm"},          // no class at all
      {std::string("\0Only\0", 6), "Only"},
      {std::string("i\0Caf\xe9\0", 8), "Caf\xc3\xa9"},
      {std::string("i\0A\0extra\0", 10), "A"},
      {std::string("", 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(readClassName(property(reply(kAtomString, 8, c.bytes)), kAtoms), c.want);
  }
  EXPECT_FALSE(readClassName(property(reply(kAtomCardinal, 32, words({1}))), kAtoms));
}

TEST(PropertyReply, InstanceNameIsTheFirstString) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::string("xterm\0XTerm\0", 12), "xterm"},
      {std::string("xterm", 5), "xterm"},
      {std::string("\0Only\0", 6), std::nullopt},  // empty: no instance to match a file by
      {std::string("caf\xe9\0C\0", 7), "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(readInstanceName(property(reply(kAtomString, 8, c.bytes)), kAtoms), c.want);
  }
}

TEST(PropertyReply, PidsExtentsAndAtomLists) {
  EXPECT_EQ(readPid(property(reply(kAtomCardinal, 32, words({4242})))), 4242);
  EXPECT_EQ(readPid(property(reply(kAtomCardinal, 32, words({0x7fffffff})))), 0x7fffffff);
  EXPECT_FALSE(readPid(property(reply(kAtomCardinal, 32, words({0})))));
  EXPECT_FALSE(readPid(property(reply(kAtomCardinal, 32, words({0x80000000u})))));
  EXPECT_FALSE(readPid(property(reply(kAtomWindow, 32, words({4242})))));

  auto e = readExtents(property(reply(kAtomCardinal, 32, words({1, 2, 20, 5}))));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->left, 1u);
  EXPECT_EQ(e->right, 2u);
  EXPECT_EQ(e->top, 20u);
  EXPECT_EQ(e->bottom, 5u);
  EXPECT_FALSE(readExtents(property(reply(kAtomCardinal, 32, words({1, 2, 20})))));

  auto states = property(reply(kAtomAtom, 32, words({55, 310})));
  EXPECT_TRUE(holdsAtom(states, 310));
  EXPECT_FALSE(holdsAtom(states, 56));
  EXPECT_FALSE(holdsAtom(property(reply(kAtomAtom, 32, words({0}))), 0));  // atom unknown
  EXPECT_FALSE(holdsAtom(property(reply(kAtomCardinal, 32, words({310}))), 310));
}

TEST(PropertyReply, WindowTypeIsTheFirstKnownOne) {
  auto types = [](std::vector<std::uint32_t> v) {
    return property(reply(kAtomAtom, 32, words(v)));
  };
  EXPECT_EQ(readWindowType(types({999, typeAtom(WindowType::kDock), typeAtom(WindowType::kNormal)}),
                           false, kAtoms),
            WindowType::kDock);
  EXPECT_EQ(readWindowType(types({typeAtom(WindowType::kUtility)}), true, kAtoms),
            WindowType::kUtility);
  EXPECT_EQ(readWindowType(types({999}), false, kAtoms), WindowType::kNormal);
  EXPECT_EQ(readWindowType(types({999}), true, kAtoms), WindowType::kDialog);
  EXPECT_EQ(readWindowType(std::nullopt, true, kAtoms), WindowType::kDialog);
  EXPECT_EQ(readWindowType(std::nullopt, false, kAtoms), WindowType::kNormal);
  // Unknown names are 0 in Atoms; a 0 in the list matches none of them.
  Atoms none;
  EXPECT_EQ(readWindowType(types({0}), false, none), WindowType::kNormal);
}

WindowFacts ordinary() {
  WindowFacts w;
  w.id = 0x400001;
  w.viewable = true;
  w.originX = 901;
  w.originY = 520;
  w.width = 244;
  w.height = 108;
  return w;
}

const DesktopFacts kManaged{true, 1280, 800, 0};
const DesktopFacts kBare{false, 1280, 800, std::nullopt};

TEST(Windows, OnlyOrdinaryWindowsAreAtLayerZero) {
  struct Case {
    const char* name;
    WindowFacts w;
    const DesktopFacts& d;
    std::int64_t layer;
  };
  auto with = [](auto change) {
    WindowFacts w = ordinary();
    change(w);
    return w;
  };
  const Case cases[] = {
      {"normal", ordinary(), kManaged, kLayerNormal},
      {"dialog", with([](WindowFacts& w) { w.type = WindowType::kDialog; }), kManaged,
       kLayerNormal},
      {"minimised, still ordinary", with([](WindowFacts& w) { w.viewable = false; }), kManaged,
       kLayerNormal},
      {"dock", with([](WindowFacts& w) { w.type = WindowType::kDock; }), kManaged, kLayerDock},
      {"desktop", with([](WindowFacts& w) { w.type = WindowType::kDesktop; }), kManaged,
       kLayerDesktop},
      {"utility", with([](WindowFacts& w) { w.type = WindowType::kUtility; }), kManaged,
       kLayerFloating},
      {"popup menu", with([](WindowFacts& w) { w.type = WindowType::kPopupMenu; }), kBare,
       kLayerMenu},
      {"tooltip", with([](WindowFacts& w) { w.type = WindowType::kTooltip; }), kBare,
       kLayerTooltip},
      {"notification", with([](WindowFacts& w) { w.type = WindowType::kNotification; }), kBare,
       kLayerNotification},
      {"override-redirect", with([](WindowFacts& w) { w.overrideRedirect = true; }), kBare,
       kLayerOther},
      {"InputOnly", with([](WindowFacts& w) { w.inputOnly = true; }), kManaged, kLayerOther},
      {"withdrawn, no manager", with([](WindowFacts& w) { w.viewable = false; }), kBare,
       kLayerOther},
      {"minimised in the frame of a manager without EWMH (twm)", with([](WindowFacts& w) {
         w.viewable = false;
         w.frame = FrameWindow{100, 100, 184, 161, 2, false};
         w.wmState = kIconicState;
       }),
       kBare, kLayerNormal},
      {"withdrawn in such a frame (twm's icon manager)", with([](WindowFacts& w) {
         w.viewable = false;
         w.frame = FrameWindow{0, 0, 150, 90, 2, false};
         w.wmState = kWithdrawnState;
       }),
       kBare, kLayerOther},
      {"a manager's own top-level window", with([](WindowFacts& w) { w.clientless = true; }),
       kManaged, kLayerOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layerOf(c.w, c.d), c.layer);
  }
}

TEST(Windows, FrameIsTheManagersFrameAroundTheClient) {
  WindowFacts w = ordinary();
  w.frameExtents = Extents{1, 1, 20, 5};
  CGRect f = frameOf(w, kManaged);
  // Measured under openbox: the frame window of this client.
  EXPECT_EQ(f.x, 900);
  EXPECT_EQ(f.y, 500);
  EXPECT_EQ(f.width, 246);
  EXPECT_EQ(f.height, 133);

  // Without a manager, stale extents play no part; the border does.
  w.border = 2;
  f = frameOf(w, kBare);
  EXPECT_EQ(f.x, 899);
  EXPECT_EQ(f.y, 518);
  EXPECT_EQ(f.width, 248);
  EXPECT_EQ(f.height, 112);

  // A client-drawn shadow is not part of the window.
  WindowFacts csd = ordinary();
  csd.gtkExtents = Extents{10, 10, 5, 15};
  f = frameOf(csd, kManaged);
  EXPECT_EQ(f.x, 911);
  EXPECT_EQ(f.y, 525);
  EXPECT_EQ(f.width, 224);
  EXPECT_EQ(f.height, 88);
  csd.gtkExtents = Extents{200, 100, 0, 0};  // as wide as the window: ignored
  EXPECT_EQ(frameOf(csd, kManaged).width, 244);
}

// Frames as the managers draw them, each case measured under that manager:
// the client (inside corner and size) with its border, the extents the
// manager publishes, and the top-level frame window holding the client.
TEST(Windows, FrameFollowsWhatTheManagerSaysAndDraws) {
  struct Case {
    const char* name;
    std::int32_t originX, originY;
    std::uint32_t width, height, border;
    std::optional<Extents> extents;
    std::optional<FrameWindow> frame;
    bool shaded;
    std::optional<Extents> gtk;
    const DesktopFacts& d;
    CGRect want;
  };
  const Case cases[] = {
      // i3 publishes no extents: its frame window, title bar and border.
      {"i3",
       402,
       54,
       196,
       922,
       0,
       std::nullopt,
       FrameWindow{400, 34, 200, 944, 0, true},
       false,
       std::nullopt,
       kManaged,
       {400, 34, 200, 944}},
      // twm: no extents either, and a frame window with a border.
      {"twm",
       102,
       129,
       184,
       134,
       0,
       std::nullopt,
       FrameWindow{100, 100, 184, 161, 2, true},
       false,
       std::nullopt,
       kBare,
       {100, 100, 188, 165}},
      // Extents win over a frame window that reaches past what is drawn.
      {"metacity",
       60,
       97,
       184,
       108,
       0,
       Extents{0, 0, 37, 0},
       FrameWindow{34, 37, 236, 197, 0, true},
       false,
       std::nullopt,
       kManaged,
       {60, 60, 184, 145}},
      // awesome keeps a title bar's extents on a full-screen client whose
      // frame window is the screen: nothing is drawn past that window.
      {"awesome, full screen",
       0,
       0,
       1280,
       800,
       0,
       Extents{0, 0, 21, 0},
       FrameWindow{0, 0, 1280, 800, 0, true},
       false,
       std::nullopt,
       kManaged,
       {0, 0, 1280, 800}},
      // Openbox shaded: the frame has shrunk to its title bar.
      {"openbox, shaded",
       901,
       520,
       244,
       108,
       0,
       Extents{1, 1, 20, 5},
       FrameWindow{900, 500, 246, 21, 0, true},
       true,
       std::nullopt,
       kManaged,
       {900, 500, 246, 21}},
      // Metacity shaded: its frame window still reaches 29 pixels past the
      // 37-pixel title bar it draws.
      {"metacity, shaded",
       60,
       97,
       184,
       108,
       0,
       Extents{0, 0, 37, 0},
       FrameWindow{34, 37, 236, 89, 0, true},
       true,
       std::nullopt,
       kManaged,
       {60, 60, 184, 37}},
      // xfwm4 shaded: the title bar and the bottom border.
      {"xfwm4, shaded",
       65,
       89,
       184,
       108,
       0,
       Extents{5, 5, 29, 5},
       FrameWindow{60, 60, 194, 34, 0, true},
       true,
       std::nullopt,
       kManaged,
       {60, 60, 194, 34}},
      // A frame window cut shorter than the decorations ends the window.
      {"shaded, frame shorter still",
       65,
       89,
       184,
       108,
       0,
       Extents{5, 5, 29, 5},
       FrameWindow{60, 60, 194, 20, 0, true},
       true,
       std::nullopt,
       kManaged,
       {60, 60, 194, 20}},
      // A frame that adds nothing: still the client less its own shadow.
      {"undecorated, client shadow",
       100,
       100,
       300,
       200,
       0,
       std::nullopt,
       FrameWindow{100, 100, 300, 200, 0, true},
       false,
       Extents{10, 10, 5, 15},
       kManaged,
       {110, 105, 280, 180}},
      // Shaded without extents: the frame window is the shaded frame.
      {"shaded, no extents",
       102,
       129,
       184,
       134,
       0,
       std::nullopt,
       FrameWindow{100, 100, 184, 25, 2, true},
       true,
       std::nullopt,
       kBare,
       {100, 100, 188, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFacts w = ordinary();
    w.originX = c.originX;
    w.originY = c.originY;
    w.width = c.width;
    w.height = c.height;
    w.border = c.border;
    w.frameExtents = c.extents;
    w.frame = c.frame;
    w.shaded = c.shaded;
    w.gtkExtents = c.gtk;
    CGRect f = frameOf(w, c.d);
    EXPECT_EQ(f.x, c.want.x);
    EXPECT_EQ(f.y, c.want.y);
    EXPECT_EQ(f.width, c.want.width);
    EXPECT_EQ(f.height, c.want.height);
  }
}

TEST(Windows, ShadedClientIsOnScreenWhileItsFrameIs) {
  WindowFacts w = ordinary();
  w.viewable = false;  // openbox unmaps a shaded client inside its frame
  w.shaded = true;
  w.frame = FrameWindow{900, 500, 246, 21, 0, true};
  EXPECT_TRUE(onScreen(w, kManaged));
  w.hidden = true;  // metacity marks a shaded window hidden
  EXPECT_TRUE(onScreen(w, kManaged));
  w.frame->viewable = false;  // shaded and minimised
  EXPECT_FALSE(onScreen(w, kManaged));
  w.hidden = false;
  w.frame->viewable = true;
  w.shaded = false;  // an unmapped client that is not shaded is not seen
  EXPECT_FALSE(onScreen(w, kManaged));
}

TEST(Windows, OnScreenNeedsViewableVisibleAndInside) {
  struct Case {
    const char* name;
    void (*change)(WindowFacts&);
    const DesktopFacts& d;
    bool on;
  };
  const Case cases[] = {
      {"plain", [](WindowFacts&) {}, kManaged, true},
      {"unmapped", [](WindowFacts& w) { w.viewable = false; }, kManaged, false},
      {"hidden", [](WindowFacts& w) { w.hidden = true; }, kManaged, false},
      {"hidden, no manager to hide it", [](WindowFacts& w) { w.hidden = true; }, kBare, true},
      {"another desktop", [](WindowFacts& w) { w.desktop = 1; }, kManaged, false},
      {"this desktop", [](WindowFacts& w) { w.desktop = 0; }, kManaged, true},
      {"every desktop", [](WindowFacts& w) { w.desktop = 0xffffffffu; }, kManaged, true},
      {"right of the screen", [](WindowFacts& w) { w.originX = 1280; }, kManaged, false},
      {"below the screen", [](WindowFacts& w) { w.originY = 801; }, kBare, false},
      {"partly left of it", [](WindowFacts& w) { w.originX = -200; }, kManaged, true},
      {"wholly left of it", [](WindowFacts& w) { w.originX = -244; }, kManaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFacts w = ordinary();
    c.change(w);
    EXPECT_EQ(onScreen(w, c.d), c.on);
  }
  DesktopFacts unknownDesktop = kManaged;
  unknownDesktop.currentDesktop.reset();
  WindowFacts w = ordinary();
  w.desktop = 3;
  EXPECT_TRUE(onScreen(w, unknownDesktop));
}

TEST(Windows, EntryHoldsWhatIsKnown) {
  WindowFacts w = ordinary();
  w.pid = 812;
  w.className = "Editor";
  Dictionary d = windowEntry(w, kManaged);
  EXPECT_EQ(std::get<std::int64_t>(d.at("kCGWindowNumber").v), 0x400001);
  EXPECT_EQ(std::get<std::int64_t>(d.at("kCGWindowOwnerPID").v), 812);
  EXPECT_EQ(std::get<std::int64_t>(d.at("kCGWindowLayer").v), 0);
  EXPECT_EQ(std::get<std::string>(d.at("kCGWindowOwnerName").v), "Editor");
  EXPECT_EQ(std::get<bool>(d.at("kCGWindowIsOnscreen").v), true);
  const Dictionary& b = *std::get<std::shared_ptr<const Dictionary>>(d.at("kCGWindowBounds").v);
  EXPECT_EQ(std::get<double>(b.at("X").v), 901);
  EXPECT_EQ(std::get<double>(b.at("Height").v), 108);

  Dictionary bare = windowEntry(ordinary(), kManaged);
  EXPECT_FALSE(bare.count("kCGWindowOwnerPID"));
  EXPECT_FALSE(bare.count("kCGWindowOwnerName"));
}

}  // namespace
}  // namespace platform::x11
