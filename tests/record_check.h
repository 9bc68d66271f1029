// The tool's output held to its exact formats: the record lines, the one
// error message, and a whole stream checked line by line. Used from the
// test's main thread only.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace e2e {

// What the recorder writes on standard error when it cannot record.
inline const char kNoMonitor[] = "trelk-mouse: the system gave no monitor\n";

// Each record kind, exactly; the event records capture "t" as group 1.
extern const std::regex kStartRecord;
extern const std::regex kButtonRecord;  // group 2 "d" or "u", group 3 the right button's "b"
extern const std::regex kMoveRecord;
extern const std::regex kWheelRecord;

struct Tally {
  int lines = 0;
  int left = 0;   // "d" and "u" records of the left button
  int right = 0;  // of the right button
  int moves = 0;
  int wheels = 0;
};

// Checks a whole stream: the start record first and only there, every other
// line one of the event records, "t" never going back, and each button's
// presses and releases alternating from a press. Each fault is a test
// failure; the counts of what it saw.
Tally checkStream(const std::vector<std::string>& lines);

}  // namespace e2e
