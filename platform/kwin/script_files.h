// Where the tool's KWin scripts live while KWin runs them: a directory of
// the tool's own under $XDG_RUNTIME_DIR/trelk-mouse/ (or /tmp/trelk-mouse-
// <uid>/ without one), each tool's in a subdirectory with an unpredictable
// name, all of them the user's alone, so no other user can put code of theirs
// where KWin will run it. Leftovers of tools that were killed are found here
// too. Main thread only, or the guard process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kwin {

// Writes `text` as a new file `name` in this tool's directory (made on the
// first call): its path, or nothing when no private place could be had.
std::optional<std::string> writeScript(const std::string& name, const std::string& text);

// This tool's directory, empty before writeScript().
const std::string& scriptDirectory();

// Removes a tool's directory and what is in it.
void removeScriptDirectory(const std::string& dir);

// A directory left by another tool of this user's that no longer runs: its
// pid and its path.
struct Leftover {
  pid_t pid = 0;
  std::string dir;
};
std::vector<Leftover> leftovers();

}  // namespace kwin
