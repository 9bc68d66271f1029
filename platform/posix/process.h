// The process services every provider shares: whole writes to a descriptor,
// the record stream, standard input, threads and the process's end. Any
// thread, unless a function says otherwise.
#pragma once

#include <string_view>

namespace platform::posix {

// Writes every byte to `fd`, retrying interrupted writes and waiting while a
// non-blocking descriptor is full. Gives 0, or the errno of the write that
// failed.
int writeAll(int fd, std::string_view bytes);

// What the record stream calls around a write that has to wait for the
// parent to read: a provider that reads the desktop on the writing thread
// hands that reading to another thread meanwhile. Set on the main thread
// before the record stream is first written; the calls come on the thread
// that writes it.
struct RecordStreamWait {
  void (*waiting)() = nullptr;
  void (*done)() = nullptr;
};
void setRecordStreamWait(RecordStreamWait hooks);

}  // namespace platform::posix
