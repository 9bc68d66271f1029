// The silence watch of a listing: the main thread counts replies, the
// watch's thread reads the count.
#include "platform/x11/silence_watch.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/desktop.h"

namespace platform::x11 {

namespace {

constexpr auto kTick = std::chrono::milliseconds(250);
constexpr int kSilentTicks = 12;  // 3 s

// Replies taken so far in this process. Written by the main thread only.
std::atomic<std::uint64_t> replies{0};

}  // namespace

void noteReply() {
  replies.store(replies.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
  std::uint64_t seen = replies.load(std::memory_order_relaxed);
  for (int silent = 0; waitForTick();) {
    std::uint64_t now = replies.load(std::memory_order_relaxed);
    silent = now == seen ? silent + 1 : 0;
    seen = now;
    if (silent >= kSilentTicks) return true;
  }
  return false;
}

bool SilenceWatch::waitForTick() {
  const auto until = std::chrono::steady_clock::now() + kTick;
  // A wake-up before the tick that finds the watch going on is spurious.
  while (!done_ && woken_.wait_until(lock_, until) == std::cv_status::no_timeout) {
  }
  return !done_;
}

}  // namespace platform::x11
