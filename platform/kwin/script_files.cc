// The private script directories, and the leftovers of tools gone.
#include "platform/kwin/script_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/kwin/script.h"

namespace kwin {

namespace {

std::string ownDirectory;

// A directory that is this user's alone: a real directory (no link), owned
// by the user, and closed to the group and others.
bool privateDirectory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The parent of every tool's directory, made when missing; empty when no
// private one can be had.
std::string base() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path;
  if (runtime && *runtime == '/' && privateDirectory(runtime)) {
    path = std::string(runtime) + "/trelk-mouse";
  } else {
    path = "/tmp/trelk-mouse-" + std::to_string(geteuid());
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // One made by someone else in /tmp, or opened to others, is not used.
  return privateDirectory(path) ? path : "";
}

std::string comm(pid_t pid) {
  std::string path = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/comm";
  char buf[64] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Whether that process is a running tool: alive, and of the same program
// name as this one (a pid used again by another program is no tool).
bool toolRuns(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  return comm(pid) == comm(0);
}

}  // namespace

std::optional<std::string> writeScript(const std::string& name, const std::string& text) {
  if (ownDirectory.empty()) {
    std::string parent = base();
    if (parent.empty()) return std::nullopt;
    std::string pattern = parent + "/" + std::to_string(getpid()) + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return std::nullopt;
    ownDirectory = pattern;
  }
  std::string path = ownDirectory + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(path.c_str());
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
}

const std::string& scriptDirectory() { return ownDirectory; }

void removeScriptDirectory(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::vector<Leftover> leftovers() {
  std::vector<Leftover> found;
  std::string parent = base();
  if (parent.empty()) return found;
  DIR* d = opendir(parent.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::optional<pid_t> pid = pluginPid("trelk-mouse-" + name.substr(0, dot));
    if (!pid || *pid == getpid() || toolRuns(*pid)) continue;
    found.push_back({*pid, parent + "/" + name});
  }
  closedir(d);
  return found;
}

}  // namespace kwin
