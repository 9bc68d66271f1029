// How far a stream of recorded button events has got, told apart by the
// events' server times: the recorder reads one RECORD stream of every pointer
// event and, on its own connection, a second one of the button events alone,
// and compares the two. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace platform::x11 {

// The newest button event a stream has given: its 32-bit server time and how
// many of the stream's button events carried that same time.
struct ButtonMark {
  bool any = false;
  std::uint32_t time = 0;
  std::uint32_t atTime = 0;
};

// Moves the mark past one more button event with server time `time`.
void markButton(ButtonMark& mark, std::uint32_t time);

// Whether a stream at `read` has given every button event that the stream at
// `announced` has, both being copies of one sequence of button events that
// may start at different points. True when `announced` has seen none; times
// compare across the 32-bit wrap. Server times never go back within the
// sequence, so a later time is a later event.
bool caughtUp(const ButtonMark& read, const ButtonMark& announced);

}  // namespace platform::x11
