// The bound of a listing: a parent that lists windows waits for the answer,
// so a server that stops answering (or a file system that stops answering
// the application lookups) must not keep it waiting. The main thread notes
// each reply it takes and each lookup done; the watch's own thread reads
// that count and what the connection has received, and after 3 s without
// either moving writes the empty array and ends the process.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "platform/posix/mutex.h"

namespace platform::x11 {

// A reply taken or an application looked up: the listing's sign of life
// beside the bytes the connection receives. Main thread only.
void noteProgress();

// Watches from construction to destruction (one listing's server work and
// application lookups): once neither a noted step nor a byte received has
// come for 3 s (the connection's setup counts as one), the process ends
// with "[]\n" and status 0, as for any listing that cannot be had. A
// server that answers slowly while the listing is still sending its
// questions keeps the listing going: its answers arrive on the connection
// before they are taken. The listing has written nothing by then: its
// output goes out after the watch has ended. Made and destroyed on the
// main thread.
class SilenceWatch {
 public:
  SilenceWatch();
  ~SilenceWatch();
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // From now on, what `c` receives counts as a sign of life; `c` stays
  // open while the watch lives.
  void listenTo(xcb_connection_t* c) { connection_.store(c, std::memory_order_release); }

 private:
  // The watch's thread.
  void watch() EXCLUDES(lock_);
  bool waitForSilence() EXCLUDES(lock_);  // true once silent long enough, false once done
  bool waitForTick() REQUIRES(lock_);     // false once done
  std::uint64_t signsOfLife() const;

  std::atomic<xcb_connection_t*> connection_{nullptr};

  posix::Mutex lock_;
  std::condition_variable_any woken_;
  bool done_ GUARDED_BY(lock_) = false;  // the main thread ends the watch
  std::thread thread_;
};

}  // namespace platform::x11
