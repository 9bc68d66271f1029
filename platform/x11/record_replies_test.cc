#include "platform/x11/record_replies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform::x11 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A reply to the enable request of `category`, with `data` after its 32
// bytes (a multiple of 4 long).
Bytes reply(std::uint8_t category, const Bytes& data = {}) {
  Bytes b(32, 0);
  b[0] = 1;
  b[1] = category;
  std::uint32_t units = static_cast<std::uint32_t>(data.size() / 4);
  std::memcpy(&b[4], &units, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A recorded motion, told apart by `tag` in byte 1.
Bytes recorded(std::uint8_t tag) {
  Bytes e(32, 0);
  e[0] = 6;
  e[1] = tag;
  return e;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Fed {
  std::vector<std::uint8_t> tags;
  bool going = true;
  bool started = false;
};

// Feeds `stream` in pieces of `piece` bytes (the first piece `first` long).
Fed feed(const Bytes& stream, std::size_t piece, std::size_t first) {
  RecordReplies replies;
  Fed fed;
  std::size_t at = 0;
  for (std::size_t n = first; at < stream.size() && fed.going; at += n, n = piece) {
    n = std::min(n, stream.size() - at);
    fed.going = replies.take({stream.data() + at, n},
                             [&](std::span<std::uint8_t, 32> e) { fed.tags.push_back(e[1]); });
  }
  fed.started = replies.started();
  return fed;
}

TEST(RecordReplies, GivesEveryRecordedEventInOrderHoweverTheBytesAreSplit) {
  Bytes mappingNotify(32, 0);
  mappingNotify[0] = 34;
  Bytes generic(32 + 8, 0);  // a generic event two units long
  generic[0] = 35;
  generic[4] = 2;
  Bytes tail(8, 0xee);  // less than an event at the end of a reply
  Bytes stream = join({reply(4), mappingNotify, reply(0, join({recorded(1), recorded(2), tail})),
                       reply(0), generic, reply(7, recorded(9)), reply(0, recorded(3))});
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    for (std::size_t first : {piece, std::size_t{1}, std::size_t{31}, std::size_t{33}}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", the first " << first);
      Fed fed = feed(stream, piece, first);
      EXPECT_TRUE(fed.going);
      EXPECT_TRUE(fed.started);
      EXPECT_EQ(fed.tags, (std::vector<std::uint8_t>{1, 2, 3}));
    }
  }
}

TEST(RecordReplies, EndsAtEndOfDataOrAnErrorAndReadsNothingAfter) {
  Bytes error(32, 0);
  error[1] = 8;  // BadMatch
  struct Case {
    const char* name;
    Bytes end;
  } cases[] = {{"EndOfData", reply(5)}, {"an error", error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = join({reply(0, recorded(1)), c.end, reply(0, recorded(2))});
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
      Fed fed = feed(stream, piece, piece);
      EXPECT_FALSE(fed.going);
      EXPECT_FALSE(fed.started);
      EXPECT_EQ(fed.tags, (std::vector<std::uint8_t>{1}));
    }
  }
}

}  // namespace
}  // namespace platform::x11
