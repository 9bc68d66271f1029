// A display that stands between the tool and a real X server and breaks one
// of the connections through it on cue. Built and destroyed on the test's
// main thread; its own thread passes the bytes on.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A display that forwards every connection to a real server and breaks one
// of them once the server has sent it `afterSetup` bytes past its connection
// setup reply (a negative count breaks the setup itself). Breaking either
// closes the connection, as a dead server's would, or first shuts the
// tool's writes out, as a server that has stopped reading does, so that the
// tool's next request meets a broken pipe; it is closed a moment later. Or
// it freezes the connection, as a server that stops answering does: nothing
// more is passed on either way, and the connection stays open.
class BreakingProxy {
 public:
  enum class How { kClose, kStopReading, kFreeze };

  // Listens as a free display of its own, passing connections on to the
  // server of `serverDisplay`; `victim` counts the connections from 0.
  BreakingProxy(const std::string& serverDisplay, int victim, long afterSetup, How how);
  ~BreakingProxy();
  BreakingProxy(const BreakingProxy&) = delete;
  BreakingProxy& operator=(const BreakingProxy&) = delete;

  bool ok() const { return listener_ >= 0; }
  const std::string& display() const { return display_; }
  // Whether the victim's connection has been broken yet.
  bool broke() const { return broke_; }

 private:
  struct Pair {
    int client = -1, server = -1;
    long sent = 0;          // server to client bytes so far
    long setup = -1;        // length of the setup reply, once known
    unsigned char head[8];  // the setup reply's first bytes
    double closeAt = 0;     // a stopped connection's closing time
    bool frozen = false;
  };

  void serve();
  void accept1();
  static void sendAll(int fd, const char* bytes, std::size_t n);
  void shut(Pair& p);
  void fromClient(Pair& p);
  void fromServer(Pair& p, int index);

  int victim_;
  long afterSetup_;
  How how_;
  std::string server_, path_, display_;
  int listener_ = -1;
  std::vector<Pair> pairs_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> broke_{false};
};

}  // namespace e2e
