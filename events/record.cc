// Record lines: formatting without the locale and without allocation, and the
// one place that writes a record to the stream.
#include "events/record.h"

#include <charconv>
#include <cstdio>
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

}  // namespace

void appendFixed(Text& text, double value, int digits) {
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
  char whole[kTextCapacity + 2];
  std::size_t n = text.size() < kTextCapacity ? text.size() : kTextCapacity;
  if (n > 0) std::memcpy(whole, text.data(), n);
  whole[n] = '\n';
  whole[n + 1] = '\0';
  std::FILE* stream = platform::recordStream();
  std::fputs(whole, stream);
  std::fflush(stream);
}

}  // namespace events
