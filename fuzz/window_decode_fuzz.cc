// Fuzzes the decoders of --windows with what other programs control: the
// GetProperty replies of any client's window properties (raw bytes, or a
// well-formed header around arbitrary values), desktop files, /proc environ
// and cmdline texts, host names, and window geometry as the server reports
// it. Beyond sanitizer-clean runs it checks what callers rely on: a decoded
// value lies inside the reply, texts of the Latin-1 types come out as valid
// UTF-8, process ids are in range, ids that reach the file system are plain
// file names, and every window entry has a finite rectangle.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/checks.h"
#include "platform/freedesktop/desktop_entry.h"
#include "platform/freedesktop/process_texts.h"
#include "platform/json_writer.h"
#include "platform/x11/window_decode.h"

namespace {

using fuzz::fail;
using fuzz::validUtf8;

using namespace platform::x11;
using namespace platform::freedesktop;

// Small atom numbers, so that fuzzed types meet them.
Atoms testAtoms() {
  Atoms a;
  a.utf8String = 100;
  a.compoundText = 101;
  a.netWmStateHidden = 102;
  for (std::size_t i = 0; i < a.windowTypes.size(); ++i) {
    a.windowTypes[i] = static_cast<std::uint32_t>(110 + i);
  }
  return a;
}

std::uint32_t pickType(FuzzedDataProvider& in) {
  static const std::uint32_t kTypes[] = {0,   kAtomAtom, kAtomCardinal, kAtomString, kAtomWindow,
                                         100, 101,       102,           110,         123};
  if (in.ConsumeBool()) return in.ConsumeIntegral<std::uint32_t>();
  return kTypes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)];
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// A GetProperty reply: raw bytes, or a header (mostly consistent) around
// arbitrary value bytes.
std::vector<std::uint8_t> reply(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 4096));
  static const std::uint8_t kFormats[] = {8, 16, 32, 0, 7};
  std::uint8_t format =
      kFormats[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFormats) - 1)];
  std::uint32_t type = pickType(in);
  bool consistent = in.ConsumeProbability<float>() < 0.8f;
  std::uint32_t rawItems = in.ConsumeIntegral<std::uint32_t>();
  std::uint32_t rawLength = in.ConsumeIntegral<std::uint32_t>();
  std::vector<std::uint8_t> value =
      in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 8192));
  value.resize((value.size() + 3) / 4 * 4);
  std::vector<std::uint8_t> b(32, 0);
  b[0] = in.ConsumeProbability<float>() < 0.95f ? 1 : in.ConsumeIntegral<std::uint8_t>();
  b[1] = format;
  std::uint32_t items = format >= 8 ? static_cast<std::uint32_t>(value.size() / (format / 8)) : 0;
  put32(b, 4, consistent ? static_cast<std::uint32_t>(value.size() / 4) : rawLength);
  put32(b, 8, type);
  put32(b, 16, consistent ? items : rawItems);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

void propertyReaders(FuzzedDataProvider& in) {
  const Atoms atoms = testAtoms();
  std::vector<std::uint8_t> bytes = reply(in);
  std::optional<Property> p = readProperty(bytes);
  if (p) {
    if (p->format != 8 && p->format != 16 && p->format != 32) fail("a property of no format");
    if (p->value.size() != std::size_t{p->items} * (p->format / 8)) fail("value length off");
    if (!p->value.empty() && (p->value.data() < bytes.data() + 32 ||
                              p->value.data() + p->value.size() > bytes.data() + bytes.size())) {
      fail("the value lies outside the reply");
    }
  }
  std::uint32_t type = pickType(in);
  if (auto items = readCardinals(p, type); items && items->size() != p->items) fail("items lost");
  readCardinal(p, type);
  if (auto text = readText(p, atoms)) {
    if (p->type != atoms.utf8String && !validUtf8(*text)) fail("a Latin-1 text is not UTF-8");
  }
  if (auto name = readClassName(p, atoms)) {
    if (p->type != atoms.utf8String && !validUtf8(*name)) fail("a class name is not UTF-8");
    if (name->find('\0') != std::string::npos) fail("a class name holds a NUL");
  }
  if (auto instance = readInstanceName(p, atoms)) {
    if (instance->empty() || instance->find('\0') != std::string::npos) fail("a bad instance name");
  }
  if (auto pid = readPid(p); pid && (*pid < 1 || *pid > 0x7fffffff)) fail("pid out of range");
  readExtents(p);
  holdsAtom(p, pickType(in));
  WindowType t = readWindowType(p, in.ConsumeBool(), atoms);
  if (static_cast<std::size_t>(t) >= static_cast<std::size_t>(WindowType::kCount)) {
    fail("a window type out of range");
  }
}

void texts(FuzzedDataProvider& in) {
  std::string locale = in.ConsumeRandomLengthString(40);
  std::string key = in.ConsumeRandomLengthString(40);
  std::string host = in.ConsumeRandomLengthString(80);
  std::string machine = in.ConsumeRandomLengthString(80);
  std::string text = in.ConsumeRemainingBytesAsString();
  desktopEntryName(text, locale);
  desktopEntryValue(text, key);
  environValue(text, key);
  if (auto name = commandName(text)) {
    if (name->empty() || name->find('/') != std::string::npos) fail("a command name with a path");
  }
  isThisMachine(machine, host);
  isThisMachine(std::nullopt, host);
  for (const std::string& id : {text, desktopIdOf(text), machine}) {
    if (!isDesktopId(id)) continue;
    if (id.find('/') != std::string::npos || id.front() == '.' || id.size() > 255) {
      fail("an unsafe desktop id passed");
    }
  }
}

void windowGeometry(FuzzedDataProvider& in) {
  WindowFacts w;
  w.id = in.ConsumeIntegral<std::uint32_t>();
  w.inputOnly = in.ConsumeBool();
  w.overrideRedirect = in.ConsumeBool();
  w.viewable = in.ConsumeBool();
  w.originX = in.ConsumeIntegral<std::int32_t>();
  w.originY = in.ConsumeIntegral<std::int32_t>();
  w.width = in.ConsumeIntegral<std::uint32_t>();
  w.height = in.ConsumeIntegral<std::uint32_t>();
  w.border = in.ConsumeIntegral<std::uint32_t>();
  auto extents = [&]() -> std::optional<Extents> {
    if (!in.ConsumeBool()) return std::nullopt;
    return Extents{in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
                   in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>()};
  };
  w.frameExtents = extents();
  w.gtkExtents = extents();
  w.type = static_cast<WindowType>(
      in.ConsumeIntegralInRange<int>(0, static_cast<int>(WindowType::kCount) - 1));
  w.hidden = in.ConsumeBool();
  if (in.ConsumeBool()) w.desktop = in.ConsumeIntegral<std::uint32_t>();
  if (in.ConsumeBool()) w.pid = in.ConsumeIntegralInRange<std::int64_t>(1, 0x7fffffff);
  if (in.ConsumeBool()) w.className = in.ConsumeRandomLengthString(64);
  DesktopFacts d;
  d.managed = in.ConsumeBool();
  d.rootWidth = in.ConsumeIntegral<std::uint32_t>();
  d.rootHeight = in.ConsumeIntegral<std::uint32_t>();
  if (in.ConsumeBool()) d.currentDesktop = in.ConsumeIntegral<std::uint32_t>();
  // The frame a manager reparented the client into, taken last so that the
  // corpus keeps its meaning for the fields above.
  w.shaded = in.ConsumeBool();
  w.clientless = in.ConsumeBool();
  if (in.ConsumeBool()) {
    w.frame = FrameWindow{in.ConsumeIntegral<std::int32_t>(),  in.ConsumeIntegral<std::int32_t>(),
                          in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
                          in.ConsumeIntegral<std::uint32_t>(), in.ConsumeBool()};
  }

  platform::Dictionary entry = windowEntry(w, d);
  auto bounds = entry.find(platform::kCGWindowBounds);
  if (bounds == entry.end()) fail("an entry without bounds");
  auto* dict = std::get_if<std::shared_ptr<const platform::Dictionary>>(&bounds->second.v);
  if (!dict || !*dict) fail("bounds that are no dictionary");
  std::optional<platform::CGRect> r = platform::rectFromDictionary(**dict);
  if (!r) fail("bounds that are not four finite numbers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      propertyReaders(in);
      break;
    case 1:
      texts(in);
      break;
    default:
      windowGeometry(in);
      break;
  }
  return 0;
}
