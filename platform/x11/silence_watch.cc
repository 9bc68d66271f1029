// The silence watch of a listing: the main thread counts its steps, the
// watch's thread reads the count and the connection's received bytes.
#include "platform/x11/silence_watch.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/desktop.h"

namespace platform::x11 {

namespace {

constexpr auto kTick = std::chrono::milliseconds(250);
constexpr int kSilentTicks = 12;  // 3 s

// Replies taken and lookups done so far in this process. Written by the
// main thread only.
std::atomic<std::uint64_t> steps{0};

}  // namespace

void noteProgress() {
  steps.store(steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

SilenceWatch::SilenceWatch() : thread_([this] { watch(); }) {}

SilenceWatch::~SilenceWatch() {
  {
    posix::MutexLock hold(lock_);
    done_ = true;
  }
  woken_.notify_all();
  thread_.join();
}

void SilenceWatch::watch() {
  if (!waitForSilence()) return;
  // Nothing is written under the lock: a parent that does not read could
  // hold the write, and with it the lock the main thread takes to end the
  // watch.
  writeStandardOutput("[]\n");
  endProcess(0);
}

bool SilenceWatch::waitForSilence() {
  posix::MutexLock hold(lock_);
  std::uint64_t seen = signsOfLife();
  for (int silent = 0; waitForTick();) {
    std::uint64_t now = signsOfLife();
    silent = now == seen ? silent + 1 : 0;
    seen = now;
    if (silent >= kSilentTicks) return true;
  }
  return false;
}

std::uint64_t SilenceWatch::signsOfLife() const {
  std::uint64_t n = steps.load(std::memory_order_relaxed);
  // libxcb counts under its own lock what it has read from the socket,
  // also while the main thread waits inside it to send.
  if (xcb_connection_t* c = connection_.load(std::memory_order_acquire)) n += xcb_total_read(c);
  return n;
}

bool SilenceWatch::waitForTick() {
  const auto until = std::chrono::steady_clock::now() + kTick;
  // A wake-up before the tick that finds the watch going on is spurious.
  while (!done_ && woken_.wait_until(lock_, until) == std::cv_status::no_timeout) {
  }
  return !done_;
}

}  // namespace platform::x11
