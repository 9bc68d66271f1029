// Whole lines from a descriptor with a deadline.
#include "tests/line_reader.h"

#include <poll.h>
#include <unistd.h>

namespace e2e {

LineReader::~LineReader() { close(); }

void LineReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ended_ = true;
}

void LineReader::take(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  buffer_.clear();
  ended_ = false;
}

void LineReader::pump(std::chrono::milliseconds timeout) {
  double deadline = deadlineIn(timeout);
  do {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return;
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  } while (buffer_.find('\n') == std::string::npos);
}

std::optional<std::string> LineReader::readLine(std::chrono::milliseconds timeout) {
  double deadline = deadlineIn(timeout);
  for (;;) {
    std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (observer_) observer_(line);
      return line;
    }
    if (ended_ || monotonicNow() >= deadline) return std::nullopt;
    pump(std::chrono::milliseconds(remainingMs(deadline)));
  }
}

std::vector<std::string> LineReader::readUntilEnd(std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  double deadline = deadlineIn(timeout);
  while (auto line = readLine(std::chrono::milliseconds(remainingMs(deadline)))) {
    lines.push_back(*line);
  }
  return lines;
}

std::string readAll(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  double deadline = deadlineIn(timeout);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return text;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace e2e
