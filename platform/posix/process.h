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

}  // namespace platform::posix
