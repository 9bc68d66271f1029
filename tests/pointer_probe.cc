// The pointer-device reader alone, for its tests and benchmarks: run in the
// input rig's testbed, it opens the seat's pointer devices and prints
//   opened NODE...          the devices it opened
//   refused NODE...         the devices it would not open
//   error WHY               (then ends with status 1) when it has none
// then one line per event, as it reads them:
//   m TIME DEVICE           motion
//   b TIME DEVICE CODE 1|0  a button pressed or released (evdev code)
//   s TIME DEVICE DY        scrolling, in the tool's units
//   devices NODE...         after a read in which the open devices changed
// TIME is CLOCK_MONOTONIC seconds. It ends when standard input does.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/libinput/pointer_devices.h"

namespace {

void printList(const char* what, const std::vector<std::string>& nodes) {
  std::string line = what;
  for (const std::string& n : nodes) line += " " + n;
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main() {
  if (auto why = pointers::openPointerDevices()) {
    std::printf("error %s\n", why->c_str());
    return 1;
  }
  printList("opened", pointers::openedPointerDevices());
  printList("refused", pointers::refusedDevices());
  std::fflush(stdout);
  std::vector<std::string> devices = pointers::openedPointerDevices();
  std::vector<pointers::PointerEvent> events;
  pollfd fds[2] = {{0, POLLIN, 0}, {pointers::pointerDevicesFd(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) return 0;
    }
    if (!fds[1].revents) continue;
    events.clear();
    pointers::readPointerDevices(events);
    for (const pointers::PointerEvent& e : events) {
      using Kind = pointers::PointerEvent::Kind;
      if (e.kind == Kind::kMotion) {
        std::printf("m %.6f %s\n", e.time, e.device.c_str());
      } else if (e.kind == Kind::kButton) {
        std::printf("b %.6f %s %u %d\n", e.time, e.device.c_str(), e.button, e.pressed ? 1 : 0);
      } else {
        std::printf("s %.6f %s %.4f\n", e.time, e.device.c_str(), e.dy);
      }
    }
    if (pointers::openedPointerDevices() != devices) {
      devices = pointers::openedPointerDevices();
      printList("devices", devices);
    }
    std::fflush(stdout);
  }
}
