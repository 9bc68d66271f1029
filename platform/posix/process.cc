// The contract's process services on POSIX: standard output and error, the
// record stream, standard input, detached threads and endProcess(). The
// record stream is written on the main thread; standard input is read, the
// stream watched for quiet at the stop and the process ended on the
// watcher's.
#include "platform/posix/process.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/desktop.h"

namespace platform {

namespace {

// systemUptime() when the record stream last wrote a whole line; read by the
// stop watcher.
std::atomic<double> lastLineWritten{0};

posix::RecordStreamWait streamWait;

// Whether a write of one line to `fd` would wait: a pipe or socket that
// shows no room for it. One that has failed does not wait; its write says
// how.
bool writeWaits(int fd) {
  pollfd out{fd, POLLOUT, 0};
  if (poll(&out, 1, 0) < 0) return false;
  return !(out.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL));
}

// Whether standard output takes writes that never wait (RWF_NOWAIT): pipes
// and sockets do; anything else is asked with poll() first.
bool nowaitWrites = true;

// Writes `bytes` to `fd`, and whether that had to wait: what fits goes at
// once without waiting (one system call, where asking poll() first would
// be two); only what does not is written by writeAll() between the
// RecordStreamWait's calls. Gives 0, or the errno of the write that failed.
int writeNoticingWaits(int fd, std::string_view bytes) {
  if (nowaitWrites) {
    iovec v{const_cast<char*>(bytes.data()), bytes.size()};
    ssize_t n;
    do {
      n = pwritev2(fd, &v, 1, -1, RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      if (bytes.empty()) return 0;
    } else if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
      nowaitWrites = false;
      return writeNoticingWaits(fd, bytes);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return errno;
    }
  } else if (!writeWaits(fd)) {
    return posix::writeAll(fd, bytes);
  }
  streamWait.waiting();
  int error = posix::writeAll(fd, bytes);
  streamWait.done();
  return error;
}

}  // namespace

// The record stream's one sink, handed each line whole, with no buffer of
// the C library's in between (its code would be one more cold stretch to
// run for every line); a line never exceeds the pipe's atomic size, so it
// reaches a pipe in one piece. A write that has to wait for a parent that
// is not reading is bracketed by the provider's RecordStreamWait, so that
// the desktop goes on being read meanwhile. When the parent has gone nobody
// can take a record any more, and the recorder ends as it does at the end
// of its input. Any other failure is not reported: the line is dropped and
// the stream goes on with the next one.
void writeRecordLine(std::string_view line) {
  int error = streamWait.waiting ? writeNoticingWaits(1, line) : posix::writeAll(1, line);
  if (error == EPIPE) endProcess(0);
  if (error == 0) lastLineWritten.store(systemUptime(), std::memory_order_relaxed);
}

int posix::writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

void posix::setRecordStreamWait(RecordStreamWait hooks) { streamWait = hooks; }

void writeStandardOutput(std::string_view bytes) { posix::writeAll(1, bytes); }

void waitForQuietRecordStream(double quiet) {
  double since = systemUptime();
  for (;;) {
    double last = std::max(since, lastLineWritten.load(std::memory_order_relaxed));
    double left = last + quiet - systemUptime();
    if (left <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(left));
  }
}

void detachNewThread(void (*body)()) { std::thread(body).detach(); }

ssize_t readStandardInput(void* buffer, std::size_t size) { return read(0, buffer, size); }

void waitForStandardInput() {
  // poll() reports the end and errors whatever is asked for.
  pollfd in{0, POLLIN, 0};
  poll(&in, 1, -1);
}

void endProcess(int status) {
  // _exit, not exit: exit would run static destructors while the other
  // thread may be in the middle of a record. Every record is written whole
  // when it is made, so nothing is lost.
  _exit(status);
}

void writeStandardError(std::string_view text) { posix::writeAll(2, text); }

}  // namespace platform
