// A program under measurement run as a child of a bench tool, with its
// standard input and output on pipes; the monotonic clock; percentiles.
// Used from one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Monotonic-clock seconds.
double now();

// Prints the reason to standard error and exits with status 2.
[[noreturn]] void die(const std::string& why);

struct Child {
  pid_t pid = -1;
  int in = -1;       // its standard input, ours to close
  int out = -1;      // its standard output
  std::string text;  // what it wrote that has not been looked at yet
  bool ended = false;
};

// Starts argv[0] from PATH with pipes on its standard input and output.
Child spawn(const std::vector<std::string>& argv);

// Reads what the child has written within `seconds`; returns at the first
// piece, or at the timeout. The time of that read is in *at.
bool readSome(Child& child, double seconds, double* at = nullptr);

// Reads until `seconds` have passed with nothing written; drops the text.
void drainQuiet(Child& child, double seconds);

// Stops the child: its standard input closes (the tool ends there), and a
// child that has not gone after `grace` seconds is sent SIGTERM.
void stop(Child& child, double grace = 1);

// The p-th percentile (0 the least, 100 the most); NaN of nothing.
double percentile(std::vector<double> v, double p);

// The text by which the child's output shows each kind of record, and the
// latencies measured for each.
struct RecordKinds {
  struct Kind {
    const char* key;
    std::string want;
    std::vector<double> ms;
  };
  std::vector<Kind> kinds = {{"press", "\"k\":\"d\"", {}},
                             {"release", "\"k\":\"u\"", {}},
                             {"wheel", "\"k\":\"w\"", {}},
                             {"move", "\"k\":\"m\"", {}}};

  // Takes "--press TEXT" and the like; false for any other option.
  bool option(const std::string& key, const std::string& value);
  // Waits for the child's output to show `kind`, and keeps the milliseconds
  // from `since` to the read that brought it.
  void time(Child& child, Kind& kind, double since);
  // Prints PREFIX_KIND_p50_ms and PREFIX_KIND_p99_ms lines.
  void print(const char* prefix) const;
};

}  // namespace bench
