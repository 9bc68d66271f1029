// Figures of mutter's cursor tracker as a position source beside the
// ScreenCast cursor stream, on a headless gnome-shell with the bench's copy
// of the Shell extension (bench/gnome_tracker/: the window list and a
// follower that turns each position-invalidated into a Pointer signal on the
// session bus). In one run, with the same injected moves: whether each
// position comes back exactly and how soon (single moves over the desktop
// and over a client window, weston-terminal), how many positions a second
// come of motion at 125 and 1000 moves a second, and the CPU of gnome-shell,
// of the bus daemon and of the ScreenCast consumer, idle and in motion, with
// neither source, the tracker, the stream and both (and of a client of the
// tracker's signals alone, the bench itself run with --listen), in rounds (the medians
// printed). Also what the Shell's screen-sharing indicator counts with
// each. Prints KEY VALUE lines. Single-threaded.
//
//   bench_gnome_tracker [--seconds N] [--moves N] [--rounds N]
#include <dirent.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/child.h"
#include "bench/usage.h"
#include "tests/mutter_session.h"

namespace {

constexpr const char* kBenchPath = "/org/gnome/Shell/Extensions/TrelkMouseTrackerBench";
constexpr const char* kBenchInterface = "org.gnome.Shell.Extensions.TrelkMouseTrackerBench";

// A position as it reached this process: where, and when it was read.
struct Arrival {
  double x = 0, y = 0;
  double at = 0;  // monotonic seconds
};

// Both sources read side by side: the tracker's Pointer signals on the bus
// (two positions each: the tracker's own and the motion event's) and, while
// it runs, the ScreenCast probe's samples on its pipe.
struct Sources {
  sd_bus* bus = nullptr;
  bench::Child* probe = nullptr;
  bool tracking = false;
  std::vector<Arrival> tracker, event, screencast;
  std::vector<double> shellToHere;   // ms from the shell's signal to its arrival
  std::vector<double> eventToShell;  // ms from the motion event's time to the signal
  int withoutEvent = 0;              // signals with no motion event being handled

  // The position streams that run now, by name.
  std::vector<std::pair<const char*, std::vector<Arrival>*>> running() {
    std::vector<std::pair<const char*, std::vector<Arrival>*>> r;
    if (tracking) r.insert(r.end(), {{"tracker", &tracker}, {"event", &event}});
    if (probe) r.push_back({"screencast", &screencast});
    return r;
  }

  // Reads both for `seconds`, or until `done()` says enough.
  template <typename Done>
  void pump(double seconds, Done done) {
    double deadline = bench::now() + seconds;
    while (!done()) {
      double left = deadline - bench::now();
      if (left <= 0) return;
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                       {probe ? probe->out : -1, POLLIN, 0}};
      poll(fds, probe ? 2 : 1, static_cast<int>(std::ceil(left * 1000)));
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      double at = 0;
      if (probe && fds[1].revents && bench::readSome(*probe, 0, &at)) takeSamples(at);
    }
  }
  void pump(double seconds) {
    pump(seconds, [] { return false; });
  }

  void takeSamples(double at) {
    for (std::size_t end; (end = probe->text.find('\n')) != std::string::npos;) {
      double t, x, y;
      if (std::sscanf(probe->text.c_str(), "%lf %lf %lf", &t, &x, &y) == 3) {
        screencast.push_back({x, y, at});
      }
      probe->text.erase(0, end + 1);
    }
  }
};

int onPointer(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* sources = static_cast<Sources*>(data);
  double x = 0, y = 0, eventX = 0, eventY = 0;
  int64_t usec = 0, eventUsec = 0;
  if (sd_bus_message_read(m, "ddxddx", &x, &y, &usec, &eventX, &eventY, &eventUsec) < 0) return 0;
  double at = bench::now();
  sources->tracker.push_back({x, y, at});
  sources->shellToHere.push_back((at - static_cast<double>(usec) / 1e6) * 1000);
  if (eventUsec < 0) {
    ++sources->withoutEvent;
    return 0;
  }
  sources->event.push_back({eventX, eventY, at});
  sources->eventToShell.push_back(static_cast<double>(usec - eventUsec) / 1000);
  return 0;
}

bool track(sd_bus* bus, bool on) {
  return sd_bus_call_method(bus, "org.gnome.Shell", kBenchPath, kBenchInterface, "Track", nullptr,
                            nullptr, "b", on ? 1 : 0) >= 0;
}

// A string answer of the shell; empty when it gave none.
std::string ask(sd_bus* bus, const char* path, const char* interface, const char* method) {
  sd_bus_message* reply = nullptr;
  std::string text;
  if (sd_bus_call_method(bus, "org.gnome.Shell", path, interface, method, nullptr, &reply, "") >=
      0) {
    const char* s = nullptr;
    if (sd_bus_message_read(reply, "s", &s) >= 0 && s) text = s;
  }
  sd_bus_message_unref(reply);
  return text;
}

nlohmann::json shellState(sd_bus* bus) {
  return nlohmann::json::parse(ask(bus, kBenchPath, kBenchInterface, "State"), nullptr, false);
}

// The session bus daemon of the session at `address` ("unix:path=DIR/bus").
pid_t busDaemon(const std::string& address) {
  std::string dir = address.substr(address.find('=') + 1);
  dir = dir.substr(0, dir.rfind('/'));
  std::string want = "--config-file=" + dir + "/bus.conf";
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(want) != std::string::npos) found = std::atoi(e->d_name);
  }
  if (proc) closedir(proc);
  return found;
}

// One move at a time to a new point of the row at `y` near `x0`, waiting
// (at most a second) for it from every source that runs; prints each
// source's latency from the move to the position's arrival (p50, p99), the
// moves it never gave, and the positions it gave that were not the move's.
void singleMoves(const std::string& where, e2e::MutterSession& shell, Sources& sources, int moves,
                 double x0, double y) {
  auto streams = sources.running();
  std::vector<std::vector<double>> ms(streams.size());
  std::vector<int> lost(streams.size()), other(streams.size());
  for (int i = 0; i < moves; ++i) {
    double want = x0 + (i % 2 ? 1 : -1) * (1 + i % 97);
    std::vector<std::size_t> from;
    for (const auto& stream : streams) from.push_back(stream.second->size());
    auto match = [&](std::size_t s) {
      const std::vector<Arrival>& v = *streams[s].second;
      for (std::size_t k = from[s]; k < v.size(); ++k) {
        if (v[k].x == want && v[k].y == y) return v[k].at;
      }
      return std::numeric_limits<double>::quiet_NaN();
    };
    double since = bench::now();
    shell.moveTo(want, y);
    sources.pump(1, [&] {
      for (std::size_t s = 0; s < streams.size(); ++s) {
        if (std::isnan(match(s))) return false;
      }
      return true;
    });
    for (std::size_t s = 0; s < streams.size(); ++s) {
      double at = match(s);
      if (std::isnan(at)) {
        ++lost[s];
      } else {
        ms[s].push_back((at - since) * 1000);
      }
      const std::vector<Arrival>& v = *streams[s].second;
      for (std::size_t k = from[s]; k < v.size(); ++k) {
        if (v[k].x != want || v[k].y != y) ++other[s];
      }
    }
    sources.pump(0.02);  // the pointer rests between moves
  }
  for (std::size_t s = 0; s < streams.size(); ++s) {
    std::string key = std::string(streams[s].first) + "_" + where;
    std::printf("%s_p50_ms %.2f\n%s_p99_ms %.2f\n%s_lost %d\n%s_other_positions %d\n",
                key.c_str(), bench::percentile(ms[s], 50), key.c_str(),
                bench::percentile(ms[s], 99), key.c_str(), lost[s], key.c_str(), other[s]);
  }
}

// CPU milliseconds of a process so far, its ended threads' included (0 for
// none).
double cpuMs(pid_t pid) {
  static const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return pid > 0 ? static_cast<double>(bench::usage(pid).ticks) * msPerTick : 0;
}

// Figures gathered over the rounds, printed as their medians in the order
// they first came.
struct Figures {
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> values;

  void keep(const std::string& key, double value) {
    if (!values.count(key)) order.push_back(key);
    values[key].push_back(value);
  }
  void print() const {
    for (const std::string& key : order) {
      std::printf("%s %.2f\n", key.c_str(), bench::percentile(values.at(key), 50));
    }
  }
};

struct Watched {
  pid_t shell = -1, bus = -1, probe = -1;
  pid_t listener = -1;  // a client of the tracker's signals alone
};

// Keeps the CPU each process used per second of `run`, as
// PREFIX_PROCESS_cpu_percent.
template <typename Run>
void cpu(Figures& figures, const std::string& prefix, const Watched& w, Run run) {
  double shell = cpuMs(w.shell), bus = cpuMs(w.bus), probe = cpuMs(w.probe);
  double listener = cpuMs(w.listener);
  double begin = bench::now();
  run();
  double seconds = bench::now() - begin;
  auto percent = [&](double ms) { return ms / seconds / 10; };
  figures.keep(prefix + "_shell_cpu_percent", percent(cpuMs(w.shell) - shell));
  figures.keep(prefix + "_bus_cpu_percent", percent(cpuMs(w.bus) - bus));
  if (w.probe > 0) {
    figures.keep(prefix + "_screencast_consumer_cpu_percent", percent(cpuMs(w.probe) - probe));
  }
  figures.keep(prefix + "_tracker_consumer_cpu_percent", percent(cpuMs(w.listener) - listener));
}

// The client a tracker source would be, alone in a process so that its CPU
// shows: reads every Pointer signal on the session bus until standard
// input ends, then writes how many to standard error.
int listen() {
  sd_bus* bus = nullptr;
  long signals = 0;
  auto count = [](sd_bus_message* m, void* data, sd_bus_error*) {
    double x, y, eventX, eventY;
    int64_t usec, eventUsec;
    if (sd_bus_message_read(m, "ddxddx", &x, &y, &usec, &eventX, &eventY, &eventUsec) >= 0) {
      ++*static_cast<long*>(data);
    }
    return 0;
  };
  std::string match = std::string("type='signal',interface='") + kBenchInterface +
                      "',member='Pointer'";
  if (sd_bus_open_user(&bus) < 0 || sd_bus_add_match(bus, nullptr, match.c_str(), count, &signals) < 0) {
    return 1;
  }
  for (;;) {
    int r;
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    pollfd in{0, POLLIN, 0};
    if (r < 0 || poll(&in, 1, 0) != 0) break;
    sd_bus_wait(bus, 100'000);
  }
  std::fprintf(stderr, "tracker signals %ld\n", signals);
  sd_bus_flush_close_unref(bus);
  return 0;
}

// Motion at `rate` moves a second for `seconds`, sent without waiting for
// mutter's answer, back and forth along a row; then what each source that
// runs gave: positions a second, those that were not the next of the moves
// sent in their order (none sent, or out of order), those the same as the
// one before, the moves that never came, whether the last one came.
void motion(Figures& figures, const std::string& prefix, e2e::MutterSession& shell,
            Sources& sources, double rate, double seconds, double x0, double y) {
  auto streams = sources.running();
  std::vector<std::size_t> from;
  for (const auto& stream : streams) from.push_back(stream.second->size());
  std::vector<double> sent;
  double start = bench::now(), lastX = x0;
  int i = 0;
  for (; bench::now() - start < seconds; ++i) {
    lastX = x0 + (i % 200 < 100 ? i % 100 : 100 - i % 100);
    shell.sendMoveTo(lastX, y);
    sent.push_back(lastX);
    double next = start + (i + 1) / rate;
    sources.pump(std::max(0.0, next - bench::now()));
  }
  double took = bench::now() - start;
  sources.pump(0.3);  // what is still on its way
  auto report = [&](const std::string& source, const std::vector<Arrival>& v, std::size_t from) {
    int count = 0, stray = 0, repeated = 0;
    std::size_t next = 0;  // in `sent`: the first move not yet matched
    for (std::size_t k = from; k < v.size(); ++k) {
      ++count;
      if (k > from && v[k].x == v[k - 1].x && v[k].y == v[k - 1].y) ++repeated;
      auto at = std::find(sent.begin() + static_cast<std::ptrdiff_t>(next), sent.end(), v[k].x);
      if (v[k].y != y || at == sent.end()) {
        ++stray;
      } else {
        next = static_cast<std::size_t>(at - sent.begin()) + 1;
      }
    }
    bool last = v.size() > from && v.back().x == lastX && v.back().y == y;
    figures.keep(prefix + "_" + source + "_per_second", count / took);
    figures.keep(prefix + "_" + source + "_stray", stray);
    figures.keep(prefix + "_" + source + "_repeated", repeated);
    figures.keep(prefix + "_" + source + "_missed", static_cast<double>(sent.size()) - (count - stray));
    figures.keep(prefix + "_" + source + "_last_came", last);
  };
  figures.keep(prefix + "_sent_per_second", i / took);
  for (std::size_t s = 0; s < streams.size(); ++s) {
    report(streams[s].first, *streams[s].second, from[s]);
  }
}

// The form a shipped source would take: a connection of its own calls
// Follow(), and the signals must come to it alone (not to this process's
// connection, which matches them too), and stop once it leaves the bus.
void follow(e2e::MutterSession& shell, Sources& sources) {
  sd_bus* follower = nullptr;
  long got = 0;
  auto count = [](sd_bus_message*, void* data, sd_bus_error*) {
    ++*static_cast<long*>(data);
    return 0;
  };
  std::string match = std::string("type='signal',interface='") + kBenchInterface +
                      "',member='Pointer'";
  if (sd_bus_open_user(&follower) < 0 ||
      sd_bus_add_match(follower, nullptr, match.c_str(), count, &got) < 0 ||
      sd_bus_call_method(follower, "org.gnome.Shell", kBenchPath, kBenchInterface, "Follow",
                         nullptr, nullptr, "") < 0) {
    bench::die("Follow() did not answer");
  }
  std::printf("follow_state %s\n", shellState(sources.bus).dump().c_str());
  std::size_t others = sources.tracker.size();
  for (int i = 0; i < 50; ++i) {
    shell.moveTo(300 + i, 650);
    sources.pump(0.01);
  }
  for (double until = bench::now() + 0.5; bench::now() < until;) {
    while (sd_bus_process(follower, nullptr) > 0) {
    }
    sd_bus_wait(follower, 50'000);
  }
  sources.pump(0.2);
  std::printf("follow_moves 50\nfollow_signals_to_follower %ld\nfollow_signals_to_others %zu\n", got,
              sources.tracker.size() - others);
  sd_bus_flush_close_unref(follower);
  sources.pump(0.5);  // the shell sees the follower leave
  std::printf("follow_state_after_leaving %s\n", shellState(sources.bus).dump().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int moves = 200, rounds = 3;
  if (argc == 2 && std::string(argv[1]) == "--listen") return listen();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    if (std::string(argv[i]) == "--moves") moves = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  e2e::MutterSession shell(e2e::ShellExtension{GNOME_TRACKER_EXTENSION_DIR,
                                               GNOME_TRACKER_EXTENSION_UUID});
  if (!shell.ok()) bench::die("headless gnome-shell: " + shell.whyNot());
  for (const auto& [key, value] : shell.toolEnvironment()) {
    value.empty() ? unsetenv(key.c_str()) : setenv(key.c_str(), value.c_str(), 1);
  }
  Sources sources;
  if (sd_bus_open_user(&sources.bus) < 0) bench::die("no session bus");
  std::string match = std::string("type='signal',interface='") + kBenchInterface +
                      "',member='Pointer'";
  if (sd_bus_add_match(sources.bus, nullptr, match.c_str(), onPointer, &sources) < 0) {
    bench::die("no match for the tracker's signal");
  }
  // The shell loads its extensions a little after its start.
  for (double deadline = bench::now() + 15; !track(sources.bus, false);) {
    if (bench::now() > deadline) bench::die("the bench extension did not answer:\n" + shell.log());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the shell's start-up
  }

  // A client window, found through the extension's window list.
  shell.startClient({"weston-terminal", "--shell=/bin/cat"});
  nlohmann::json window;
  for (double deadline = bench::now() + 15; window.is_null() && bench::now() < deadline;) {
    nlohmann::json list = nlohmann::json::parse(
        ask(sources.bus, "/org/gnome/Shell/Extensions/TrelkMouse",
            "org.gnome.Shell.Extensions.TrelkMouse", "ListWindows"),
        nullptr, false);
    if (list.is_array() && !list.empty() && list[0].value("w", 0) > 0) window = list[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the client maps its window
  }
  if (window.is_null()) bench::die("weston-terminal's window did not come");
  int wx = window["x"], wy = window["y"], ww = window["w"], wh = window["h"];
  // A row inside the window, and one of the desktop beside it.
  // Whole pixels: the stream's positions are whole.
  double windowX = std::floor(wx + ww / 2.0), windowY = std::floor(wy + wh / 2.0);
  double desktopY = wy + wh + 40 < 720 ? wy + wh + 40 : 60;
  double desktopX = 640;
  std::printf("gnome_shell_ready_ms %.0f\nwindow %d,%d %dx%d\n", shell.startSeconds() * 1000, wx, wy,
              ww, wh);
  // gnome-shell starts in the overview, where windows are thumbnails.
  if (!shell.showOverview(false)) bench::die("the shell did not leave its overview");
  shell.moveTo(windowX, windowY);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the move reaches the shell
  nlohmann::json state = shellState(sources.bus);
  std::printf("state_over_window %s\n", state.dump().c_str());
  shell.moveTo(desktopX, desktopY);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the move reaches the shell
  std::printf("state_over_desktop %s\n", shellState(sources.bus).dump().c_str());

  bench::Child listener = bench::spawn({argv[0], "--listen"});
  Watched watched{shell.pid(), busDaemon(shell.busAddress()), -1, listener.pid};
  bench::Child probe;
  auto setSources = [&](bool tracker, bool stream) {
    sources.tracking = tracker && track(sources.bus, true);
    if (!tracker) track(sources.bus, false);
    if (stream && !sources.probe) {
      probe = bench::spawn({GNOME_POINTER_PROBE});
      while (probe.text.find('\n') == std::string::npos) {
        if (!bench::readSome(probe, 10)) bench::die("the ScreenCast probe did not start");
      }
      probe.text.erase(0, probe.text.find('\n') + 1);
      sources.probe = &probe;
      watched.probe = probe.pid;
    } else if (!stream && sources.probe) {
      sources.probe = nullptr;
      watched.probe = -1;
      bench::stop(probe);
    }
    sources.pump(1);  // what starting or stopping a source set going settles
  };

  // Single moves: the tracker alone, then both sources seeing the same moves.
  setSources(true, false);
  std::printf("state_tracker %s\n", shellState(sources.bus).dump().c_str());
  singleMoves("desktop_alone", shell, sources, moves, desktopX, desktopY);
  singleMoves("window_alone", shell, sources, moves, windowX, windowY);
  setSources(true, true);
  std::printf("state_both %s\n", shellState(sources.bus).dump().c_str());
  singleMoves("desktop", shell, sources, moves, desktopX, desktopY);
  singleMoves("window", shell, sources, moves, windowX, windowY);

  // Idle and motion over the window, with neither, either and both, in
  // rounds; the medians.
  Figures figures;
  struct Config {
    const char* name;
    bool tracker, stream;
  };
  const Config configs[] = {
      {"none", false, false}, {"tracker", true, false}, {"screencast", false, true}, {"both", true, true}};
  for (int round = 0; round < rounds; ++round) {
    for (const Config& c : configs) {
      setSources(c.tracker, c.stream);
      cpu(figures, std::string("idle_") + c.name, watched, [&] { sources.pump(seconds); });
      for (int rate : {125, 1000}) {
        std::string prefix = "motion" + std::to_string(rate) + "_" + c.name;
        cpu(figures, prefix, watched, [&] {
          motion(figures, prefix, shell, sources, rate, seconds, windowX - 50, windowY);
        });
      }
    }
  }
  setSources(false, false);
  follow(shell, sources);
  bench::stop(listener);
  std::printf("rounds %d\n", rounds);
  figures.print();

  std::vector<double>& hop = sources.shellToHere;
  std::printf("tracker_signal_to_client_p50_ms %.2f\ntracker_signal_to_client_p99_ms %.2f\n",
              bench::percentile(hop, 50), bench::percentile(hop, 99));
  std::vector<double>& event = sources.eventToShell;
  std::printf("tracker_event_time_to_signal_p50_ms %.2f\ntracker_event_time_to_signal_p99_ms %.2f\n",
              bench::percentile(event, 50), bench::percentile(event, 99));
  std::printf("tracker_signals %zu\ntracker_signals_without_event %d\n", sources.tracker.size(),
              sources.withoutEvent);
  sd_bus_flush_close_unref(sources.bus);
}
