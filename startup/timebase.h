// The recorder's two time bases, fixed once at start-up on the main thread
// and read by the event stream afterwards.
#pragma once

namespace startup {

// Reads the monotonic clock into started() and, right after it, the wall
// clock into epoch().
void fixTimeBases();

// The monotonic-clock time at start-up, in seconds: the zero of every "t".
double started();

// The wall-clock time that goes with a "t" of 0, in seconds since 1970.
double epoch();

}  // namespace startup
