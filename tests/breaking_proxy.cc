// The display that breaks a connection on cue: its thread polls the
// listener and every pair of connections, passes bytes on, and breaks the
// victim's once its count is reached.
#include "tests/breaking_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tests/line_reader.h"
#include "tests/xserver.h"

namespace e2e {

BreakingProxy::BreakingProxy(const std::string& serverDisplay, int victim, long afterSetup, How how)
    : victim_(victim), afterSetup_(afterSetup), how_(how) {
  server_ = "/tmp/.X11-unix/X" + serverDisplay.substr(1);
  DisplaySocket listening = listenAsDisplay(3100, 3300, SOCK_CLOEXEC);
  listener_ = listening.fd;
  path_ = listening.path;
  display_ = listening.display;
  if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
}

BreakingProxy::~BreakingProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (Pair& p : pairs_) {
    if (p.client >= 0) close(p.client);
    if (p.server >= 0) close(p.server);
  }
  if (listener_ >= 0) close(listener_);
  if (!path_.empty()) unlink(path_.c_str());
}

void BreakingProxy::serve() {
  while (!stop_) {
    std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
    for (Pair& p : pairs_) {
      // A stopped connection is left alone until it is closed, a frozen
      // one for good.
      bool stopped = p.closeAt > 0 || p.frozen;
      fds.push_back({stopped ? -1 : p.client, POLLIN, 0});
      fds.push_back({stopped ? -1 : p.server, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), 10);
    std::size_t polled = pairs_.size();
    if (fds[0].revents & POLLIN) accept1();
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs_[i];
      if (p.closeAt > 0 && monotonicNow() >= p.closeAt) shut(p);
      if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP)) fromClient(p);
      if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP)) fromServer(p, static_cast<int>(i));
    }
  }
}

void BreakingProxy::accept1() {
  int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", server_.c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    close(c);
    return;
  }
  Pair p;
  p.client = c;
  p.server = s;
  pairs_.push_back(p);
}

void BreakingProxy::sendAll(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, bytes, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

void BreakingProxy::shut(Pair& p) {
  if (p.client >= 0) close(p.client);
  if (p.server >= 0) close(p.server);
  p.client = p.server = -1;
  p.closeAt = 0;
}

void BreakingProxy::fromClient(Pair& p) {
  char chunk[65536];
  ssize_t n = recv(p.client, chunk, sizeof chunk, 0);
  if (n <= 0) return shut(p);
  sendAll(p.server, chunk, static_cast<std::size_t>(n));
}

void BreakingProxy::fromServer(Pair& p, int index) {
  char chunk[65536];
  ssize_t n = recv(p.server, chunk, sizeof chunk, 0);
  if (n <= 0) return shut(p);
  std::size_t give = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < give && p.sent + static_cast<long>(i) < 8; ++i) {
    p.head[p.sent + i] = static_cast<unsigned char>(chunk[i]);
  }
  if (p.setup < 0 && p.sent + n >= 8) {
    // Bytes 6 and 7: the length of the rest, in 4-byte units, little-endian
    // as the client asked.
    p.setup = 8 + 4 * (p.head[6] | (p.head[7] << 8));
  }
  bool breakHere = false;
  if (index == victim_ && p.setup >= 0 && !broke_) {
    long limit = p.setup + afterSetup_;
    if (p.sent + n >= limit) {
      give = static_cast<std::size_t>(std::max(0L, limit - p.sent));
      breakHere = true;
    }
  }
  sendAll(p.client, chunk, give);
  p.sent += static_cast<long>(give);
  if (!breakHere) return;
  broke_ = true;
  if (how_ == How::kClose) return shut(p);
  if (how_ == How::kFreeze) {
    p.frozen = true;
    return;
  }
  shutdown(p.client, SHUT_RD);
  p.closeAt = monotonicNow() + 0.1;
}

}  // namespace e2e
