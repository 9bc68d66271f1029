// Whole lines from a descriptor, each waited for with a deadline: the tool's
// standard output, a parent passing it on, a helper client's replies. Used
// from the test's main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/clock.h"

namespace e2e {

class LineReader {
 public:
  // Called with each whole line as it is handed out.
  using Observer = std::function<void(const std::string&)>;

  // Reads from `fd`, which it closes when it goes (nothing for -1).
  explicit LineReader(int fd = -1, Observer observer = nullptr)
      : fd_(fd), observer_(std::move(observer)) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next whole line (without its line feed), or nothing when none
  // arrives in time or the stream ended.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 5s);
  // Every line that arrives until the stream ends or the timeout passes.
  std::vector<std::string> readUntilEnd(std::chrono::milliseconds timeout = 5s);
  // Reads whatever arrives within the timeout, up to a line feed, into the
  // buffer.
  void pump(std::chrono::milliseconds timeout);
  // Bytes after the last whole line handed out.
  const std::string& pending() const { return buffer_; }
  // Whether the end of the stream has been read (whole lines may still wait
  // in the buffer).
  bool ended() const { return ended_; }

  int fd() const { return fd_; }
  // Reads from `fd` from now on, closing the descriptor it had.
  void take(int fd);
  // Closes the descriptor: the reader has gone. Nothing more is read.
  void close();

 private:
  int fd_;
  Observer observer_;
  std::string buffer_;
  bool ended_ = false;
};

// Everything that arrives on `fd` until it ends or the timeout passes, for
// output read whole (standard error, a helper's answer).
std::string readAll(int fd, std::chrono::milliseconds timeout);

}  // namespace e2e
