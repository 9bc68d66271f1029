// Record lines: formatting without the locale and without allocation, and the
// one place that writes a record to the stream.
#include "events/record.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace events {

namespace {

void append(Text& text, std::string_view piece) {
  std::size_t room = kTextCapacity - 1 - text.size;
  std::size_t n = piece.size() < room ? piece.size() : room;
  if (n == 0) return;  // an empty view may have no data pointer at all
  std::memcpy(text.data + text.size, piece.data(), n);
  text.size += n;
  text.data[text.size] = '\0';
}

constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000};

// The common case in integers: a value whose scaled magnitude fits in 52
// bits. Rounding is monotonic and every half below 2^52 is a double, so the
// scaled double lies on the same side of each half as the exact product,
// and only landing on a half itself (a tie, or a product that rounded onto
// one) leaves the digit in doubt; that goes the long way, like NaN, the
// infinities and the huge. A record's numbers nearly always take this path,
// whose code fits in a few cache lines: the long way's tables are cold by
// the time the next record comes.
bool appendFixedQuickly(Text& text, double value, int digits) {
  if (digits < 0 || digits > 4) return false;
  double magnitude = std::fabs(value) * static_cast<double>(kTens[digits]);
  if (!(magnitude < 0x1p52)) return false;
  double whole = std::floor(magnitude);
  double fraction = magnitude - whole;  // exact below 2^52
  if (fraction == 0.5) return false;
  std::uint64_t scaled = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);

  char digitsOut[24];
  char* end = digitsOut + sizeof digitsOut;
  char* p = end;
  for (int i = 0; i < digits; ++i) {
    *--p = static_cast<char>('0' + scaled % 10);
    scaled /= 10;
  }
  if (digits > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + scaled % 10);
    scaled /= 10;
  } while (scaled != 0);
  if (std::signbit(value)) *--p = '-';
  std::size_t n = static_cast<std::size_t>(end - p);
  if (n > kTextCapacity - 1 - text.size) return false;  // whole or not at all, as the long way
  append(text, {p, n});
  return true;
}

}  // namespace

void appendFixed(Text& text, double value, int digits) {
  if (appendFixedQuickly(text, value, digits)) return;
  // std::to_chars with a precision is printf's "%.*f" in the "C" locale.
  char* first = text.data + text.size;
  char* last = text.data + kTextCapacity - 1;
  auto [end, ec] = std::to_chars(first, last, value, std::chars_format::fixed, digits);
  if (ec == std::errc()) {
    text.size = static_cast<std::size_t>(end - text.data);
    text.data[text.size] = '\0';
  }
}

Text line(double t, std::string_view kind, platform::CGPoint p, std::string_view extra) {
  Text text;
  append(text, "{\"t\":");
  appendFixed(text, t, 4);
  append(text, ",\"k\":\"");
  append(text, kind);
  append(text, "\",\"x\":");
  appendFixed(text, p.x, 1);
  append(text, ",\"y\":");
  appendFixed(text, p.y, 1);
  append(text, extra);
  append(text, "}");
  return text;
}

Text startLine(platform::CGPoint p, double epoch) {
  Text text;
  append(text, "{\"t\":0,\"k\":\"s\",\"x\":");
  appendFixed(text, p.x, 1);
  append(text, ",\"y\":");
  appendFixed(text, p.y, 1);
  append(text, ",\"epoch\":");
  appendFixed(text, epoch, 4);
  append(text, "}");
  return text;
}

Text wheelExtra(double dy) {
  Text text;
  append(text, ",\"dy\":");
  appendFixed(text, dy, 1);
  return text;
}

void say(std::string_view text) {
  // One buffer holding the whole line, so the stream gets it in one piece.
  char whole[kTextCapacity + 1];
  std::size_t n = text.size() < kTextCapacity ? text.size() : kTextCapacity;
  if (n > 0) std::memcpy(whole, text.data(), n);
  whole[n] = '\n';
  platform::writeRecordLine({whole, n + 1});
}

}  // namespace events
