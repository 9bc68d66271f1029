// The boundary to the desktop: every operation the tool asks of the window
// system, the clocks, the standard streams and the process, in the tool's own
// plain records. In the tool, platform/dispatch.cc hands the desktop's
// operations to the provider chosen at start-up (platform/providers.cc; the
// X11 one is platform/x11/), and platform/posix/ serves the clocks, the
// delayed blocks and the process for every provider. For unit tests,
// tests/desktop_fake.cc implements all of it. Nothing outside a provider's
// folder includes its platform's headers.
//
// Unless a comment says otherwise, every function here is called on the main
// thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct CGPoint {
  double x = 0;
  double y = 0;
};

struct CGRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The width and height of the rectangle as if it were standardised: never
// negative, whatever sign the rectangle stores.
inline double CGRectGetWidth(const CGRect& r) { return r.width < 0 ? -r.width : r.width; }
inline double CGRectGetHeight(const CGRect& r) { return r.height < 0 ? -r.height : r.height; }

// Event type numbers as an event's `type` gives them; in an event mask, bit n
// selects type n.
enum EventType : std::uint64_t {
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kRightMouseDown = 3,
  kRightMouseUp = 4,
  kMouseMoved = 5,
  kLeftMouseDragged = 6,
  kRightMouseDragged = 7,
  kScrollWheel = 22,
  kOtherMouseDown = 25,
  kOtherMouseUp = 26,
  kOtherMouseDragged = 27,
};

// One pointer event as a monitor delivers it.
struct Event {
  double timestamp = 0;             // seconds, on the clock of systemUptime()
  std::uint64_t type = 0;           // an EventType number, or any other value
  std::optional<CGPoint> location;  // the event's own position, when it has one
  bool hasPreciseScrollingDeltas = false;
  double scrollingDeltaY = 0;  // read when the deltas are precise
  double deltaY = 0;           // read when they are not: +1 a notch up
};

// ---- Clocks ---------------------------------------------------------------

// Seconds on a clock that never goes back while the process runs (the
// monotonic clock); the clock of every Event::timestamp.
double systemUptime();

// Wall-clock time now, in seconds since 1970-01-01 00:00:00 UTC.
double timeIntervalSince1970();

// ---- The application and its monitors -----------------------------------

// Prepares the process's one connection to the desktop. Never fails: a
// desktop that cannot be reached shows up as missing monitors below.
void sharedApplication();

// No Dock icon, no menu bar; meaningless on X11, kept for the start-up order.
void setActivationPolicy(int policy);

using MonitorToken = int;
using GlobalHandler = void (*)(const Event&);
using LocalHandler = Event (*)(const Event&);

// Server-wide capture of the event types selected by `mask` (bit n for type
// n): the handler is called on the main thread, from run(), for each event.
// Gives nothing when the desktop cannot show the whole desktop's input.
std::optional<MonitorToken> addGlobalMonitorForEventsMatchingMask(std::uint64_t mask,
                                                                  GlobalHandler handler);

// Capture of events that go to this process's own windows. The X11 provider
// gives nothing: the tool has no windows.
std::optional<MonitorToken> addLocalMonitorForEventsMatchingMask(std::uint64_t mask,
                                                                 LocalHandler handler);

// Runs the main thread's event loop: monitor handlers and due delayed blocks,
// one at a time, sleeping in between. Returns when the desktop connection is
// gone (or, in the X11 provider, was never there), or once the input has
// ended (inputEnded below) and every event from before its end has been
// handed to the monitor.
void run();

// The tool's input ended at `moment` (systemUptime() seconds): run() hands
// on what has been recorded up to that moment, none of what came after it,
// and returns. Any thread: the stop watcher calls it.
void inputEnded(double moment);

// Sleeps until the record stream has written no line for `quiet` seconds,
// counted from the call at the earliest: its reader has stopped reading, or
// there is nothing more to write. Any thread.
void waitForQuietRecordStream(double quiet);

// Runs `block` once on the main thread, from run(), no earlier than `delay`
// seconds (on the systemUptime() clock) from now.
using Block = void (*)();
void asyncAfter(double delay, Block block);

// ---- Pointer and screens -------------------------------------------------

// The pointer's position now in global coordinates (origin at the top-left
// of the main display, y down), or nothing when it cannot be asked.
std::optional<CGPoint> currentEventLocation();

// The pointer's position now with the y axis pointing up from the bottom of
// the first screen: y = first screen's height minus the global y.
CGPoint mouseLocation();

// The screens, the first one first; possibly empty.
std::vector<CGRect> screens();

// ---- Window list ---------------------------------------------------------

// A value in a window entry: any key may be missing or hold any kind.
struct Value;
using Dictionary = std::map<std::string, Value, std::less<>>;
struct Value {
  std::variant<std::int64_t, double, bool, std::string, std::shared_ptr<const Dictionary>,
               std::shared_ptr<const std::vector<Value>>>
      v;
};

// Keys of a window entry.
inline constexpr std::string_view kCGWindowNumber = "kCGWindowNumber";
inline constexpr std::string_view kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr std::string_view kCGWindowLayer = "kCGWindowLayer";
inline constexpr std::string_view kCGWindowBounds = "kCGWindowBounds";
inline constexpr std::string_view kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr std::string_view kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
// Keys of a bounds dictionary.
inline constexpr std::string_view kBoundsX = "X";
inline constexpr std::string_view kBoundsY = "Y";
inline constexpr std::string_view kBoundsWidth = "Width";
inline constexpr std::string_view kBoundsHeight = "Height";

// Option 16: every window, on screen or not, except desktop elements.
inline constexpr std::uint32_t kCGWindowListExcludeDesktopElements = 16;

// The window server's list, front to back, one element per window (each
// normally a Dictionary), or nothing when there is no list to be had.
std::optional<std::vector<Value>> CGWindowListCopyWindowInfo(std::uint32_t options,
                                                             std::uint32_t relativeToWindow);

// The rectangle a bounds dictionary describes, or nothing when it does not
// hold four finite numbers under kBoundsX, kBoundsY, kBoundsWidth,
// kBoundsHeight (a NaN or an infinity describes no rectangle).
std::optional<CGRect> CGRectMakeWithDictionaryRepresentation(const Dictionary& bounds);

struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
};

// The running application with that process id, or nothing. `window` is the
// entry of the window list that named the process (its first listed
// window): a provider that knows applications through their windows finds
// there what it put in when it made the list (the X11 provider: what the
// windows of the process say of it); others may go by the id alone.
std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid,
                                                                          const Dictionary& window);

// A JSON value for the writer below.
struct JsonValue;
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;
struct JsonValue {
  std::variant<std::int64_t, double, bool, std::string> v;
};

// Compact JSON text (UTF-8, no line break) of an array of objects, members
// in the order given, or nothing when the writer fails. Every string reads
// back as the text given; bytes that are not valid UTF-8 become U+FFFD. A
// double that is not finite has no JSON form: the writer then gives nothing.
std::optional<std::string> dataWithJSONObject(const std::vector<JsonObject>& array);

// Writes the bytes straight to descriptor 1, bypassing the stdout stream.
// Any thread.
void writeStandardOutput(std::string_view bytes);

// ---- Streams, threads and the process ------------------------------------

// Writes one whole record line, its line feed included, to the record
// stream (standard output in the real tool) in one piece, at once: the
// stream's only writer. Main thread.
void writeRecordLine(std::string_view line);

// Starts a detached thread running `body`; the caller goes on at once.
void detachNewThread(void (*body)());

// One read(2) of descriptor 0. Any thread.
ssize_t readStandardInput(void* buffer, std::size_t size);

// Sleeps until descriptor 0 has something to read, has reached its end or
// has failed (or a signal interrupts the wait), for a descriptor that is in
// non-blocking mode and has nothing yet. Any thread.
void waitForStandardInput();

// Ends the process with `status` at once, from any thread, without running
// exit handlers or destructors under the other thread's feet.
[[noreturn]] void endProcess(int status);

// Writes the text to standard error. Main thread; the watcher may be running.
void writeStandardError(std::string_view text);

}  // namespace platform
