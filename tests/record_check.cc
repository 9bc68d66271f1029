// The tool's record lines held to their exact formats.
#include "tests/record_check.h"

#include <gtest/gtest.h>

namespace e2e {

const std::regex kStartRecord(
    R"re(\{"t":0,"k":"s","x":-?\d+\.\d,"y":-?\d+\.\d,"epoch":\d+\.\d{4}\})re");
const std::regex kButtonRecord(
    R"re(\{"t":(\d+\.\d{4}),"k":"([du])","x":-?\d+\.\d,"y":-?\d+\.\d(,"b":2)?\})re");
const std::regex kMoveRecord(R"re(\{"t":(\d+\.\d{4}),"k":"m","x":-?\d+\.\d,"y":-?\d+\.\d\})re");
const std::regex kWheelRecord(
    R"re(\{"t":(\d+\.\d{4}),"k":"w","x":-?\d+\.\d,"y":-?\d+\.\d,"dy":-?\d+\.\d\})re");

Tally checkStream(const std::vector<std::string>& lines) {
  Tally tally;
  double lastT = 0;
  bool down[2] = {false, false};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    ++tally.lines;
    if (i == 0) {
      if (!std::regex_match(l, kStartRecord)) ADD_FAILURE() << "line 0 is no start record: " << l;
      continue;
    }
    std::smatch m;
    if (std::regex_match(l, m, kButtonRecord)) {
      int which = m[3].matched ? 1 : 0;
      bool press = m[2] == "d";
      if (press == down[which]) ADD_FAILURE() << "line " << i << " repeats a button state: " << l;
      down[which] = press;
      ++(which ? tally.right : tally.left);
    } else if (std::regex_match(l, m, kMoveRecord)) {
      ++tally.moves;
    } else if (std::regex_match(l, m, kWheelRecord)) {
      ++tally.wheels;
    } else {
      ADD_FAILURE() << "line " << i << " is no record: " << l;
      return tally;
    }
    double t = std::stod(m[1]);
    if (t < lastT) ADD_FAILURE() << "line " << i << " goes back in time: " << l;
    lastT = t;
  }
  return tally;
}

}  // namespace e2e
