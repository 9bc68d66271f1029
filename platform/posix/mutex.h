// A mutex that clang's thread-safety analysis can follow (-Wthread-safety),
// and the annotations that say what it guards: GUARDED_BY on a field,
// REQUIRES on a function that must hold it, EXCLUDES on one that takes it.
// Other compilers see plain std::mutex. Any thread.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TRELK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TRELK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TRELK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TRELK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TRELK_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) TRELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TRELK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TRELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TRELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace platform::posix {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Holds the mutex for the rest of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace platform::posix
