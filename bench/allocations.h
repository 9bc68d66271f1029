// Heap allocations made by this process, counted by the allocation functions
// that allocations.cc puts in place of the C library's for the benchmark
// binary only. Any thread.
#pragma once

#include <cstdint>

namespace bench {

// Every malloc, calloc, realloc, aligned allocation and operator new so far
// (operator new reaches malloc, so it is counted there).
std::uint64_t allocations();

}  // namespace bench
