// Running applications from desktop files, their windows' hints and /proc.
#include "platform/freedesktop/applications.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/freedesktop/desktop_entry.h"
#include "platform/freedesktop/process_texts.h"

namespace platform::freedesktop {

namespace {

// The desktop files of the application folders of `dirs`.
struct Index {
  std::vector<std::string> dirs;
  std::map<std::string, std::string> pathOf;       // desktop id to file, first folder wins
  std::map<std::string, std::string> idOfWmClass;  // StartupWMClass to desktop id
};

// What one reading of the index has walked: the folders (by device and
// inode) and the entries met.
struct Walk {
  std::set<std::pair<dev_t, ino_t>> folders;
  std::size_t entries = 0;
};

// Entries of the application folders read for one index at most: far more
// than any desktop has (a full Debian desktop has a few thousand).
constexpr std::size_t kWalkLimit = 50000;

// The index read last, kept while the data directories stay the same.
Index lastIndex;
bool indexRead = false;

constexpr std::size_t kProcFileLimit = 1 << 20;
constexpr std::size_t kDesktopFileLimit = 1 << 18;

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The text of a regular file, at most `limit` bytes of it. Anything else
// (a FIFO someone named like a desktop file, a device) is not opened for
// reading at all: opening a FIFO would wait for a writer that never comes.
std::optional<std::string> readFile(const std::string& path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while (text.size() < limit && (n = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The data directories that hold applications/*.desktop, most important first.
std::vector<std::string> dataDirectories() {
  std::vector<std::string> dirs;
  std::string home = environment("XDG_DATA_HOME");
  if (home.empty() || home.front() != '/') {
    std::string h = environment("HOME");
    home = h.empty() ? "" : h + "/.local/share";
  }
  if (!home.empty()) dirs.push_back(home);
  std::string all = environment("XDG_DATA_DIRS");
  if (all.empty()) all = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = std::min(all.find(':', start), all.size());
    std::string dir = all.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
    start = end + 1;
  }
  return dirs;
}

std::string messagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = environment(name);
    if (!v.empty()) return v;
  }
  return "C";
}

// The Name of the first desktop file found for the first id that has one.
std::optional<std::string> desktopName(const std::vector<std::string>& ids) {
  std::vector<std::string> dirs;
  std::string locale;
  for (const std::string& id : ids) {
    // Ids come from properties any client may set: only a plain file name
    // may reach the file system.
    if (!isDesktopId(id)) continue;
    if (dirs.empty()) {
      dirs = dataDirectories();
      locale = messagesLocale();
    }
    for (const std::string& dir : dirs) {
      auto text = readFile(dir + "/applications/" + id + ".desktop", kDesktopFileLimit);
      if (!text) continue;
      if (auto name = desktopEntryName(*text, locale)) return name;
    }
  }
  return std::nullopt;
}

// Adds the desktop files below one applications folder: the id of
// applications/a/b.desktop is "a-b". A few levels deep at most, only
// regular files, each folder once however many links lead to it (a link to
// "." would otherwise multiply the walk at every level), and no more than
// kWalkLimit entries over the whole index.
void readApplications(Index& into, Walk& walk, const std::string& folder, const std::string& prefix,
                      int depth) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  struct stat self;
  if (fstat(dirfd(dir), &self) != 0 || !walk.folders.emplace(self.st_dev, self.st_ino).second) {
    closedir(dir);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (walk.entries >= kWalkLimit) break;
    ++walk.entries;
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < 3) readApplications(into, walk, path, prefix + name + "-", depth + 1);
      continue;
    }
    constexpr std::string_view kSuffix = ".desktop";
    if (!S_ISREG(st.st_mode) || name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    std::string id = prefix + desktopIdOf(name);
    if (!into.pathOf.emplace(id, path).second) continue;  // an earlier folder has it
    auto text = readFile(path, kDesktopFileLimit);
    if (!text) continue;
    // A hidden entry is one the user deleted; it still hides the id from
    // later folders.
    if (desktopEntryValue(*text, "Hidden") == "true") continue;
    if (auto wmClass = desktopEntryValue(*text, "StartupWMClass"); wmClass && !wmClass->empty()) {
      into.idOfWmClass.emplace(*wmClass, id);
    }
  }
}

// The index of the data directories the environment names now, read the
// first time it is asked for and again when those directories change.
const Index& applicationIndex() {
  std::vector<std::string> dirs = dataDirectories();
  if (!indexRead || dirs != lastIndex.dirs) {
    indexRead = true;
    lastIndex = {};
    lastIndex.dirs = dirs;
    Walk walk;
    for (const std::string& dir : dirs)
      readApplications(lastIndex, walk, dir + "/applications", "", 0);
  }
  return lastIndex;
}

std::string lowerAscii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// The desktop id of a window class that names no desktop id itself: the
// desktop file whose StartupWMClass is the class or the instance, else one
// named after the class or the instance, as it is or lower-cased.
std::optional<std::string> desktopIdOfClass(const ProcessHints& h, const Index& index) {
  std::vector<std::string> names;
  for (const auto& n : {h.className, h.instanceName}) {
    if (n && !n->empty()) names.push_back(*n);
  }
  for (const std::string& n : names) {
    auto it = index.idOfWmClass.find(n);
    if (it != index.idOfWmClass.end()) return it->second;
  }
  for (const std::string& n : names) {
    for (const std::string& id : {n, lowerAscii(n)}) {
      // The index holds only ids found on disk, so the class never becomes
      // a path here.
      if (isDesktopId(id) && index.pathOf.count(id)) return id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> nonEmpty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<RunningApplication> runningApplication(pid_t pid, const ProcessHints& h) {
  if (pid <= 0) return std::nullopt;
  if (!isThisMachine(h.machine, hostName()))
    return std::nullopt;  // a process id of another machine
  std::string proc = "/proc/" + std::to_string(pid);
  if (access(proc.c_str(), F_OK) != 0) return std::nullopt;

  std::vector<std::string> ids;
  if (auto id = nonEmpty(h.applicationId)) ids.push_back(*id);
  if (auto file = nonEmpty(h.desktopFile)) ids.push_back(desktopIdOf(*file));
  // Children inherit the variable, so it counts only for the process that
  // was launched.
  if (auto environ = readFile(proc + "/environ", kProcFileLimit)) {
    auto file = environValue(*environ, "GIO_LAUNCHED_DESKTOP_FILE");
    auto launched = environValue(*environ, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    if (nonEmpty(file) && launched == std::to_string(pid)) ids.push_back(desktopIdOf(*file));
  }

  RunningApplication app;
  if (!ids.empty()) app.bundleIdentifier = ids.front();
  app.localizedName = desktopName(ids);
  // Without an id of its own, the window class may name a desktop file.
  if (ids.empty()) {
    const Index& known = applicationIndex();
    if (auto id = desktopIdOfClass(h, known)) {
      if (auto text = readFile(known.pathOf.at(*id), kDesktopFileLimit)) {
        app.localizedName = desktopEntryName(*text, messagesLocale());
      }
      if (app.localizedName) app.bundleIdentifier = id;
    }
  }
  if (!app.bundleIdentifier) app.bundleIdentifier = nonEmpty(h.className);
  if (!app.localizedName) app.localizedName = nonEmpty(h.className);
  if (!app.localizedName) {
    if (auto comm = readFile(proc + "/comm", 64)) {
      while (!comm->empty() && comm->back() == '\n') comm->pop_back();
      app.localizedName = nonEmpty(*comm);
    }
  }
  if (!app.localizedName) {
    if (auto cmdline = readFile(proc + "/cmdline", kProcFileLimit)) {
      app.localizedName = commandName(*cmdline);
    }
  }
  return app;
}

}  // namespace platform::freedesktop
