// The KWin recorder: positions from the tool's KWin script, buttons and
// wheel from the pointer devices (platform/libinput/), joined by time, and
// the run loop that waits on both. A guard process unloads the script
// however the tool ends (platform/kwin/guard.h).
//
// Threads: everything here runs on the main thread. The watcher thread of
// the start-up never touches it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/kwin/guard.h"
#include "platform/kwin/operations.h"
#include "platform/kwin/script.h"
#include "platform/kwin/script_files.h"
#include "platform/kwin/session_bus.h"
#include "platform/libinput/pointer_devices.h"
#include "platform/libinput/pointer_units.h"
#include "platform/libinput/position_join.h"
#include "platform/posix/timers.h"

namespace platform::kwin {

namespace {

// How long start-up waits for the script's first position.
constexpr double kScriptStartSeconds = 2.0;

bool connected = false;
bool connectTried = false;
bool kwinGone = false;  // KWin left the bus: the recording is over
std::string service;

// The end of the tool's input, told by the stop watcher's thread: the
// moment, and an eventfd that wakes the run loop. The only state another
// thread touches.
std::atomic<bool> inputEnd{false};
std::atomic<double> inputEndMoment{0};
int endWake = -1;

GlobalHandler globalHandler = nullptr;
bool running = false;  // inside run(): handlers may be called

// How long a press waits for the position of a motion before it: until
// 100 ms after the motion, 10 ms after its own arrival at the least. The
// script's position comes 1-3 ms after the motion, 15-65 ms on a machine
// loaded to twice its cores; the wait runs out only for a motion that moves
// nothing (at the edge of the desktop).
constexpr double kPressWait = 0.010;
constexpr double kPositionWithin = 0.100;

std::vector<CGRect> knownScreens;
// The script sends one position per motion, and the newest is the pointer's.
pointers::PositionJoin join({kPressWait, pointers::Positions::kOnePerMotion, kPositionWithin});
std::vector<pointers::PointerEvent> read;  // reused for every batch
std::vector<pointers::Joined> due;
std::map<std::string, pointers::DeviceSettings> settings;  // by node name, asked once each

// The buttons held, after the user's left-handed setting, so that a motion
// with only the middle button held writes nothing, as on X11.
bool leftHeld = false;
// The time of the last event handed on. A move is stamped when its position
// came, or with the time of the motion behind it; a press may come from the
// devices stamped a little before a position that was handed on already.
// Its time is then the move's, so that the records stay in time order.
double lastTime = 0;
bool rightHeld = false;
bool middleHeld = false;

const pointers::DeviceSettings& settingsOf(const std::string& node) {
  auto it = settings.find(node);
  if (it == settings.end()) {
    // KWin applies these itself to what it shows; so does the tool. A
    // device KWin does not know (headless, or not yet taken) has none.
    it = settings.emplace(node, ::kwin::deviceSettings(node).value_or(pointers::DeviceSettings{}))
             .first;
  }
  return it->second;
}

void deliver(Event event) {
  event.timestamp = std::max(event.timestamp, lastTime);
  lastTime = event.timestamp;
  if (globalHandler) globalHandler(event);
}

void deliverMove(double time, std::optional<CGPoint> at) {
  Event e;
  e.timestamp = time;
  e.location = at;
  e.type = middleHeld && !leftHeld && !rightHeld ? kOtherMouseDragged
           : leftHeld                            ? kLeftMouseDragged
           : rightHeld                           ? kRightMouseDragged
                                                 : kMouseMoved;
  deliver(e);
}

void deliverDevice(const pointers::PointerEvent& p, std::optional<CGPoint> at) {
  Event e;
  e.timestamp = p.time;
  e.location = at;
  const pointers::DeviceSettings& s = settingsOf(p.device);
  // A device the user switched off in KWin moves nothing there either.
  if (!s.enabled) return;
  if (p.kind == pointers::PointerEvent::Kind::kScroll) {
    double dy = pointers::userAmount(p.dy, s);
    e.type = kScrollWheel;
    e.hasPreciseScrollingDeltas = true;
    e.scrollingDeltaY = -dy;  // the event's sign: positive up
    deliver(e);
    return;
  }
  std::optional<pointers::Button> kind = pointers::buttonKind(p.button, s);
  if (!kind) {
    if (p.button == BTN_MIDDLE) middleHeld = p.pressed;
    e.type = p.pressed ? kOtherMouseDown : kOtherMouseUp;
  } else if (*kind == pointers::Button::kLeft) {
    leftHeld = p.pressed;
    e.type = p.pressed ? kLeftMouseDown : kLeftMouseUp;
  } else {
    rightHeld = p.pressed;
    e.type = p.pressed ? kRightMouseDown : kRightMouseUp;
  }
  deliver(e);
}

// The joined events, in their order.
void deliverJoined(const std::vector<pointers::Joined>& joined) {
  for (const pointers::Joined& j : joined) {
    if (j.event.kind == pointers::PointerEvent::Kind::kMotion) {
      deliverMove(j.event.time, j.at);
    } else {
      deliverDevice(j.event, j.at);
    }
  }
}

// Everything the join has due now.
void deliverDue() {
  due.clear();
  join.take(systemUptime(), due);
  deliverJoined(due);
}

void readDevices();

// The script's call: the pointer is there now.
void positionCame(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  if (!running) {
    // Start-up: the start record takes it; it is no move.
    join.position(CGPoint{x, y}, systemUptime());
    due.clear();
    join.take(systemUptime(), due);
    return;
  }
  // KWin read the motion behind this position from the same devices, so
  // what they reported before it is there to be read: a press before the
  // motion goes out at the old position, and the move is stamped with the
  // motion's own time, before a press after it.
  pollfd devices{pointers::pointerDevicesFd(), POLLIN, 0};
  if (poll(&devices, 1, 0) > 0) readDevices();
  join.position(CGPoint{x, y}, systemUptime());
  deliverDue();
}

void screensCame(const std::string& json);

void onKWinGone() { kwinGone = true; }

void readDevices() {
  read.clear();
  pointers::readPointerDevices(read);
  join.read(read, systemUptime());
}

// The next wake-up: the earlier of the next delayed block and the end of a
// press's wait.
int timeoutMs() {
  std::optional<timespec> timer = posix::nextTimeout();
  double left = -1;
  if (timer) left = static_cast<double>(timer->tv_sec) + static_cast<double>(timer->tv_nsec) / 1e9;
  if (std::optional<double> d = join.deadline()) {
    double joinLeft = std::max(0.0, *d - systemUptime());
    left = left < 0 ? joinLeft : std::min(left, joinLeft);
  }
  if (left < 0) return -1;
  return static_cast<int>(std::ceil(left * 1000));
}

}  // namespace

bool connectToKWin() {
  if (connectTried) return connected;
  connectTried = true;
  if (!::kwin::connectSessionBus() || !::kwin::kwinOnBus()) return false;
  // Scripts of tools that were killed with their guard: unloaded now, so
  // that none stays active past its tool.
  for (const ::kwin::Leftover& l : ::kwin::leftovers()) {
    ::kwin::unloadScript(::kwin::pluginName(l.pid));
    ::kwin::removeScriptDirectory(l.dir);
  }
  service = ::kwin::serviceName(getpid());
  ::kwin::Calls calls;
  calls.position = positionCame;
  calls.screens = screensCame;
  calls.kwinGone = onKWinGone;
  connected = ::kwin::serveCalls(service, calls);
  return connected;
}

void sharedApplication() { connectToKWin(); }

std::optional<MonitorToken> addGlobalMonitorForEventsMatchingMask(std::uint64_t,
                                                                  GlobalHandler handler) {
  if (globalHandler) return std::nullopt;
  endWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (endWake < 0) return std::nullopt;
  // The devices first: without them nothing is loaded into KWin.
  if (std::optional<std::string> why = pointers::openPointerDevices()) {
    writeStandardError("trelk-mouse: " + *why + "\n");
    return std::nullopt;
  }
  if (!connectToKWin()) {
    writeStandardError("trelk-mouse: KWin could not be reached on the session bus\n");
    return std::nullopt;
  }
  std::string plugin = ::kwin::pluginName(getpid());
  std::optional<std::string> path =
      ::kwin::writeScript("pointer.js", ::kwin::pointerScript(service));
  if (!path || !::kwin::startGuard(plugin, ::kwin::scriptDirectory())) {
    writeStandardError("trelk-mouse: no private directory for the KWin script (XDG_RUNTIME_DIR)\n");
    return std::nullopt;
  }
  bool loaded = ::kwin::loadScript(*path, plugin).has_value() && ::kwin::startScripts();
  // The script sends the position at once; until then nothing is known.
  for (double deadline = systemUptime() + kScriptStartSeconds;
       loaded && !join.latest() && systemUptime() < deadline;) {
    if (!::kwin::waitOnBus(deadline - systemUptime())) break;
  }
  if (!join.latest()) {
    ::kwin::unloadScript(plugin);
    writeStandardError(
        "trelk-mouse: KWin did not run the tool's script (org.kde.KWin /Scripting): KWin's "
        "scripting must be allowed on the session bus\n");
    return std::nullopt;
  }
  globalHandler = handler;
  return 1;
}

std::optional<MonitorToken> addLocalMonitorForEventsMatchingMask(std::uint64_t, LocalHandler) {
  return std::nullopt;
}

// What came before the input's end: the devices' events, the positions the
// bus holds, and the presses held for a position, up to `moment`.
void finish(double moment) {
  readDevices();
  ::kwin::processBus();
  due.clear();
  join.end(moment, due);
  deliverJoined(due);
}

void run() {
  if (!globalHandler) return;
  running = true;
  pollfd fds[3] = {
      {::kwin::busFd(), 0, 0}, {pointers::pointerDevicesFd(), POLLIN, 0}, {endWake, POLLIN, 0}};
  for (;;) {
    if (inputEnd.load()) {
      finish(inputEndMoment.load());
      return;
    }
    if (!::kwin::processBus() || kwinGone) return;
    if (fds[1].revents & POLLIN) readDevices();
    deliverDue();
    posix::runDueTimers();
    ::kwin::flushBus();
    fds[0].events = ::kwin::busEvents();
    for (pollfd& fd : fds) fd.revents = 0;
    int n = poll(fds, 3, timeoutMs());
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
  }
}

void inputEnded(double moment) {
  inputEndMoment.store(moment);
  inputEnd.store(true);
  if (endWake >= 0) eventfd_write(endWake, 1);
}

std::optional<CGPoint> currentEventLocation() { return join.latest(); }

std::vector<CGRect> screens() { return knownScreens; }

namespace {

void screensCame(const std::string&) {}

}  // namespace

}  // namespace platform::kwin
