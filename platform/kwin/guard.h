// The guard: a small process of the tool's own that outlives it only long
// enough to unload its KWin script and remove its directory, however the
// tool ends (standard input's end, a signal, a crash, SIGKILL). It waits on
// a pipe whose other end only the tool holds, costs nothing while it waits,
// and sits in a session of its own, so that a terminal's Ctrl-C to the
// tool's process group leaves it to do its work. Started on the main thread.
#pragma once

#include <string>

namespace kwin {

// Starts the guard for the script KWin knows as `plugin`, in `dir`. False
// when it could not be started.
bool startGuard(const std::string& plugin, const std::string& dir);

}  // namespace kwin
