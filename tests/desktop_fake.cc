// The fake desktop provider: implements the platform contract on the state in
// fake::desktop(). Used by the unit tests and the benchmarks only.
#include "tests/desktop_fake.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/json_writer.h"

namespace fake {

namespace {
Desktop state;
std::FILE* stream = nullptr;
char* streamBuffer = nullptr;
std::size_t streamSize = 0;
std::FILE* chosen = nullptr;  // useRecordStream()
}  // namespace

Desktop& desktop() { return state; }

void reset() {
  state = Desktop{};
  chosen = nullptr;
  if (stream) std::fclose(stream);
  std::free(streamBuffer);
  streamBuffer = nullptr;
  streamSize = 0;
  stream = open_memstream(&streamBuffer, &streamSize);
}

void advanceTo(double until) {
  for (;;) {
    auto next = state.timers.end();
    for (auto it = state.timers.begin(); it != state.timers.end(); ++it) {
      if (it->due <= until && (next == state.timers.end() || it->due < next->due)) next = it;
    }
    if (next == state.timers.end()) break;
    Timer timer = *next;
    state.timers.erase(next);
    if (timer.due > state.uptime) state.uptime = timer.due;
    timer.block();
  }
  if (until > state.uptime) state.uptime = until;
}

void advance(double seconds) { advanceTo(state.uptime + seconds); }

std::string output() {
  if (!stream) return {};
  std::fflush(stream);
  return std::string(streamBuffer, streamSize);
}

std::vector<std::string> lines() {
  std::vector<std::string> all;
  std::string text = output();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    all.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) all.push_back(text.substr(start) + "<no line feed>");
  return all;
}

void useRecordStream(std::FILE* stream) { chosen = stream; }

void deliver(const platform::Event& event) {
  if (state.globalHandler) state.globalHandler(event);
}

}  // namespace fake

namespace platform {

using fake::state;

double systemUptime() { return state.uptime; }
double timeIntervalSince1970() {
  state.calls.push_back("wallClock");
  return state.wallClock;
}

void sharedApplication() {
  state.calls.push_back("application");
  ++state.applicationCalls;
}
void setActivationPolicy(int policy) { state.calls.push_back("policy " + std::to_string(policy)); }

std::optional<MonitorToken> addGlobalMonitorForEventsMatchingMask(std::uint64_t mask,
                                                                  GlobalHandler handler) {
  state.calls.push_back("global");
  if (!state.giveGlobal) return std::nullopt;
  state.globalMask = mask;
  state.globalHandler = handler;
  return 1;
}

std::optional<MonitorToken> addLocalMonitorForEventsMatchingMask(std::uint64_t mask,
                                                                 LocalHandler handler) {
  state.calls.push_back("local");
  if (!state.giveLocal) return std::nullopt;
  state.localMask = mask;
  state.localHandler = handler;
  return 2;
}

void run() {
  state.calls.push_back("run");
  ++state.runCalls;
  if (state.runBody) state.runBody();
}

void inputEnded(double moment) { state.inputEnd = moment; }

void waitForQuietRecordStream(double quiet) { state.quietWaits.push_back(quiet); }

void asyncAfter(double delay, Block block) {
  state.timers.push_back({state.uptime + delay, block});
}

std::optional<CGPoint> currentEventLocation() {
  state.calls.push_back("pointer");
  return state.eventLocation;
}
CGPoint mouseLocation() { return state.mouse; }
std::vector<CGRect> screens() { return state.screenList; }

std::optional<std::vector<Value>> CGWindowListCopyWindowInfo(std::uint32_t options, std::uint32_t) {
  state.windowListOptions.push_back(options);
  return state.windowList;
}

std::optional<CGRect> CGRectMakeWithDictionaryRepresentation(const Dictionary& bounds) {
  return rectFromDictionary(bounds);
}

std::optional<RunningApplication> runningApplicationWithProcessIdentifier(
    pid_t pid, const Dictionary& window) {
  state.appQueries.push_back(pid);
  auto number = window.find(kCGWindowNumber);
  const auto* id = number == window.end() ? nullptr : std::get_if<std::int64_t>(&number->second.v);
  state.appQueryWindows.push_back(id ? *id : -1);
  auto it = state.apps.find(pid);
  if (it == state.apps.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> dataWithJSONObject(const std::vector<JsonObject>& array) {
  if (state.jsonFails) return std::nullopt;
  return jsonText(array);
}

void writeStandardOutput(std::string_view bytes) {
  state.standardOutput.append(bytes);
  state.standardOutputWrites.emplace_back(bytes);
}

void writeRecordLine(std::string_view line) {
  std::FILE* to = fake::chosen ? fake::chosen : fake::stream;
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

void detachNewThread(void (*body)()) {
  state.calls.push_back("thread");
  state.threads.push_back(body);
}

ssize_t readStandardInput(void*, std::size_t size) {
  if (state.readsDone >= state.reads.size()) return 0;
  fake::ReadResult r = state.reads[state.readsDone++];
  if (r.result < 0) errno = r.error;
  if (r.result > static_cast<ssize_t>(size)) return static_cast<ssize_t>(size);
  return r.result;
}

void waitForStandardInput() { ++state.inputWaits; }

void endProcess(int status) { throw fake::ProcessEnded{status}; }

void writeStandardError(std::string_view text) { state.standardError.append(text); }

}  // namespace platform
