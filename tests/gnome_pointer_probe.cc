// A small program around the GNOME position source, for the tests and the
// benchmarks: starts the ScreenCast session and its PipeWire consumers on
// the session bus it finds, writes "ready" and then one line per pointer
// sample ("<pts seconds> <x> <y>") once every stream flows, and ends at standard input's end, when
// the bus or PipeWire breaks, or when mutter closes the session. At the end
// it writes "buffers <n>" to standard error. Exit status 1 when it cannot
// start, with the reason on standard error. Single-threaded.
#include <pipewire/pipewire.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/gnome/cursor_streams.h"
#include "platform/gnome/screencast_session.h"

namespace {

void printSample(const gnome::CursorSample& s) {
  std::printf("%.6f %.1f %.1f\n", s.time, s.x, s.y);
  std::fflush(stdout);
}

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  if (!gnome::screenCastOnBus(bus)) {
    std::fprintf(stderr, "no org.gnome.Mutter.ScreenCast on the session bus\n");
    return 1;
  }
  std::string why;
  std::unique_ptr<gnome::CursorSession> session = gnome::startCursorSession(bus, 5, why);
  std::unique_ptr<gnome::CursorStreams> streams;
  if (session) streams = gnome::CursorStreams::open(*session, printSample, why);
  if (!streams) {
    if (session) gnome::stopCursorSession(*session);
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  // Ready once every stream flows (bounded): from then on a move brings a sample.
  for (int waited = 0; !streams->streaming() && !streams->broken() && waited < 5000; waited += 10) {
    pollfd p{streams->fd(), POLLIN, 0};
    if (poll(&p, 1, 10) > 0) streams->dispatch();
  }
  if (!streams->streaming()) {
    std::fprintf(stderr, "the screen-cast streams did not start flowing\n");
    return 1;
  }
  std::printf("ready");
  for (const gnome::CursorStream& s : session->streams) {
    std::printf(" %u@%g,%g", s.node, s.place.x, s.place.y);
  }
  std::printf("\n");
  std::fflush(stdout);
  for (;;) {
    pollfd fds[3] = {{0, POLLIN, 0},
                     {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                     {streams->fd(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents) {
      char chunk[64];
      if (read(0, chunk, sizeof chunk) <= 0) break;
    }
    bool busBroken = false;
    if (fds[1].revents) {
      int r;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      busBroken = r < 0;
    }
    if (fds[2].revents) streams->dispatch();
    if (busBroken || session->closed || streams->broken()) break;
  }
  std::fprintf(stderr, "buffers %ld\n", streams->buffers());
  streams.reset();
  gnome::stopCursorSession(*session);
  session.reset();
  sd_bus_flush_close_unref(bus);
  pw_deinit();
  return 0;
}
