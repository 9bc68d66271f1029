// The bound of a listing: a parent that lists windows waits for the answer,
// so a server that stops answering must not keep it waiting. The main
// thread notes each reply; the watch's own thread only reads that count and,
// after 3 s without a reply, writes the empty array and ends the process.
#pragma once

#include <condition_variable>
#include <thread>

#include "platform/posix/mutex.h"

namespace platform::x11 {

// A reply has come: the listing's sign of life. Main thread only.
void noteReply();

// Watches from construction to destruction (one listing's server work):
// once no reply has come for 3 s (the connection's setup counts as one),
// the process ends with "[]\n" and status 0, as for any listing that cannot
// be had. The listing has written nothing by then: its output goes out
// after the last reply. Made and destroyed on the main thread.
class SilenceWatch {
 public:
  SilenceWatch();
  ~SilenceWatch();
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

 private:
  // The watch's thread.
  void watch() EXCLUDES(lock_);
  bool waitForSilence() EXCLUDES(lock_);  // true once silent long enough, false once done
  bool waitForTick() REQUIRES(lock_);      // false once done

  posix::Mutex lock_;
  std::condition_variable_any woken_;
  bool done_ GUARDED_BY(lock_) = false;  // the main thread ends the watch
  std::thread thread_;
};

}  // namespace platform::x11
