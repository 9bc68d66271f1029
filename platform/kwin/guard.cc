// The guard process: fork, wait for the tool's end, unload, remove.
#include "platform/kwin/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kwin/script_files.h"
#include "platform/kwin/session_bus.h"

namespace kwin {

bool startGuard(const std::string& plugin, const std::string& dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid > 0) {
    // The tool keeps the writing end, never written, until it ends.
    close(fds[0]);
    return true;
  }
  // The guard. Nothing of the tool's stays open here: the parent's reader
  // must see the end of the tool's output when the tool ends.
  setsid();
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) signal(sig, SIG_IGN);
  rlimit limit{};
  int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                ? static_cast<int>(limit.rlim_cur)
                : 65536;
  for (int fd = 0; fd < top; ++fd) {
    if (fd != fds[0]) close(fd);
  }
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  for (;;) {
    char byte;
    ssize_t n = read(fds[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  // The tool has ended. The bus connection it had is not ours to use.
  forgetSessionBus();
  if (connectSessionBus()) unloadScript(plugin);
  removeScriptDirectory(dir);
  _exit(0);
}

}  // namespace kwin
