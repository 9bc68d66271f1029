// Reading /proc for the bench probes.
#include "bench/usage.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

long statusField(const std::string& status, const std::string& key) {
  std::size_t at = status.find(key + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(status.c_str() + at + key.size() + 1, nullptr, 10);
}

}  // namespace

Usage usage(pid_t pid) {
  Usage u;
  std::string base = "/proc/" + std::to_string(pid);
  std::string stat = slurp(base + "/stat");
  // Fields after the command name, which may hold spaces, start past ')'.
  std::size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) u.ticks += std::stol(field);
    }
  }
  if (DIR* tasks = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      std::string task = base + "/task/" + e->d_name;
      std::istringstream sched(slurp(task + "/schedstat"));
      double ns = 0, waited = 0;
      long runs = 0;
      sched >> ns >> waited >> runs;
      u.cpuNs += ns;
      bool isMain = std::strtol(e->d_name, nullptr, 10) == pid;
      (isMain ? u.mainRuns : u.otherRuns) += runs;
      if (isMain) u.mainNs += ns;
      std::string status = slurp(task + "/status");
      u.switches += statusField(status, "voluntary_ctxt_switches") +
                    statusField(status, "nonvoluntary_ctxt_switches");
    }
    closedir(tasks);
  }
  return u;
}

long peakKb(pid_t pid) {
  return statusField(slurp("/proc/" + std::to_string(pid) + "/status"), "VmHWM");
}

}  // namespace bench
