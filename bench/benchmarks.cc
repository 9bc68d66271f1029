// The recorder's hot paths, timed with Google Benchmark on the fake desktop:
// formatting a record, one event through the handler to a pipe, the move
// throttle under a burst, and decoding one recorded server event. Each
// benchmark also reports the heap allocations it made per event, which should
// be 0. Single-threaded but for the thread that drains the pipe.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/allocations.h"
#include "events/classify.h"
#include "events/record.h"
#include "events/throttle.h"
#include "platform/x11/device_decode.h"
#include "platform/x11/pointer_decode.h"
#include "platform/x11/record_queue.h"
#include "platform/x11/server_time.h"
#include "startup/timebase.h"
#include "tests/desktop_fake.h"

namespace {

// A pipe whose read end a thread empties as fast as it fills, standing in for
// the parent. The record stream is a stdio stream that writes each flush into
// the pipe with one write(2), as stdout does, and counts the lines it wrote.
class DrainedPipe {
 public:
  DrainedPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    drainer_ = std::thread([this] {
      char buffer[65536];
      while (read(readEnd_, buffer, sizeof buffer) > 0) {
      }
    });
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* bytes, std::size_t size) -> ssize_t {
      auto* pipe = static_cast<DrainedPipe*>(self);
      pipe->lines_ += static_cast<std::uint64_t>(std::count(bytes, bytes + size, '\n'));
      return write(pipe->writeEnd_, bytes, size);
    };
    stream_ = fopencookie(this, "w", io);
  }
  ~DrainedPipe() {
    std::fclose(stream_);
    close(writeEnd_);  // the drainer sees end of file
    drainer_.join();
    close(readEnd_);
  }
  std::FILE* stream() const { return stream_; }
  // Lines written into the pipe so far.
  std::uint64_t lines() const { return lines_; }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::uint64_t lines_ = 0;
  std::FILE* stream_ = nullptr;
  std::thread drainer_;
};

DrainedPipe& pipeSink() {
  static DrainedPipe sink;
  return sink;
}

// A fresh fake desktop whose records go to the drained pipe, with the time
// bases at 0 and the throttle in its start state. The first record is written
// here, so the stream's buffer exists before any loop is counted.
void freshRecorder() {
  fake::reset();
  fake::desktop().uptime = 0;
  fake::useRecordStream(pipeSink().stream());
  startup::fixTimeBases();
  events::resetThrottle();
  events::say(events::startLine({640, 400}, 1700000000.0).view());
  platform::asyncAfter(0, [] {});  // the fake's timer list gets its room
  fake::advance(0);
}

// Reports allocations per event, counted since `before`.
void reportAllocations(benchmark::State& state, std::uint64_t before) {
  auto events = static_cast<double>(state.iterations());
  state.counters["allocs/event"] =
      benchmark::Counter(static_cast<double>(bench::allocations() - before) / events);
}

// Reports the records written per event since `before`.
void reportRecords(benchmark::State& state, std::uint64_t before) {
  state.counters["records/event"] = benchmark::Counter(
      static_cast<double>(pipeSink().lines() - before) / static_cast<double>(state.iterations()));
}

// A check of the counting itself: one heap string per iteration must show
// as 1 allocation per event.
void referenceString(benchmark::State& state) {
  std::uint64_t before = bench::allocations();
  for (auto _ : state) {
    std::string text(100, 'x');
    benchmark::DoNotOptimize(text);
  }
  reportAllocations(state, before);
}
BENCHMARK(referenceString)->Name("reference/std::string(100)");

void lineMove(benchmark::State& state) {
  double t = 12.3456;
  platform::CGPoint p{640, 400.5};
  std::uint64_t before = bench::allocations();
  for (auto _ : state) {
    events::Text text = events::line(t, "m", p);
    benchmark::DoNotOptimize(text);
    t += 0.0167;
    p.x += 1;
  }
  reportAllocations(state, before);
}
BENCHMARK(lineMove)->Name("line/move");

void lineWheel(benchmark::State& state) {
  double t = 3;
  platform::CGPoint p{100, 200};
  double dy = -40;
  std::uint64_t before = bench::allocations();
  for (auto _ : state) {
    events::Text text = events::line(t, "w", p, events::wheelExtra(dy).view());
    benchmark::DoNotOptimize(text);
    t += 0.01;
    dy = -dy;
  }
  reportAllocations(state, before);
}
BENCHMARK(lineWheel)->Name("line/wheel");

void lineStart(benchmark::State& state) {
  double epoch = 1700000000.123456;
  std::uint64_t before = bench::allocations();
  for (auto _ : state) {
    events::Text text = events::startLine({512, 384.3}, epoch);
    benchmark::DoNotOptimize(text);
    epoch += 1;
  }
  reportAllocations(state, before);
}
BENCHMARK(lineStart)->Name("line/start");

// One record written to the pipe: the cost of say alone.
void sayToPipe(benchmark::State& state) {
  freshRecorder();
  events::Text text = events::line(1.5, "d", {100, 200});
  std::uint64_t before = bench::allocations();
  std::uint64_t lines = pipeSink().lines();
  for (auto _ : state) events::say(text.view());
  reportAllocations(state, before);
  reportRecords(state, lines);
}
BENCHMARK(sayToPipe)->Name("say/pipe");

// A left press and release, alternately, through handle to the pipe: one
// record per event.
void handleButton(benchmark::State& state) {
  freshRecorder();
  platform::Event event;
  event.location = platform::CGPoint{100, 200};
  std::uint64_t before = bench::allocations();
  std::uint64_t lines = pipeSink().lines();
  bool down = true;
  for (auto _ : state) {
    event.type = down ? platform::kLeftMouseDown : platform::kLeftMouseUp;
    event.timestamp += 0.001;
    events::handle(event);
    down = !down;
  }
  reportAllocations(state, before);
  reportRecords(state, lines);
}
BENCHMARK(handleButton)->Name("handle/button");

void handleWheel(benchmark::State& state) {
  freshRecorder();
  platform::Event event;
  event.type = platform::kScrollWheel;
  event.location = platform::CGPoint{100, 200};
  event.deltaY = 1;
  std::uint64_t before = bench::allocations();
  std::uint64_t lines = pipeSink().lines();
  for (auto _ : state) {
    event.timestamp += 0.001;
    events::handle(event);
  }
  reportAllocations(state, before);
  reportRecords(state, lines);
}
BENCHMARK(handleWheel)->Name("handle/wheel");

// Movements 1 ms apart on both clocks, as from a 1000 Hz mouse: most are
// parked, and the deferred flush writes the newest one every 1/60 s. The
// fake's timers run as the clock passes their deadlines.
void throttleBurst(benchmark::State& state) {
  freshRecorder();
  platform::Event event;
  event.type = platform::kMouseMoved;
  platform::CGPoint p{0, 0};
  std::uint64_t before = bench::allocations();
  std::uint64_t lines = pipeSink().lines();
  for (auto _ : state) {
    fake::advance(0.001);
    event.timestamp = fake::desktop().uptime;
    p.x += 1;
    event.location = p;
    events::handle(event);
  }
  reportAllocations(state, before);
  reportRecords(state, lines);
}
BENCHMARK(throttleBurst)->Name("throttle/burst-1kHz");

// Movements with no time passing: every one replaces the parked movement,
// the cheapest and most frequent path under a burst.
void throttleParked(benchmark::State& state) {
  freshRecorder();
  events::moved(0, {0, 0});  // written at once; the rest are parked
  platform::CGPoint p{0, 0};
  std::uint64_t before = bench::allocations();
  std::uint64_t lines = pipeSink().lines();
  for (auto _ : state) {
    p.x += 1;
    events::moved(0.001, p);
  }
  reportAllocations(state, before);
  reportRecords(state, lines);
}
BENCHMARK(throttleParked)->Name("throttle/park");

// One recorded MotionNotify and one ButtonPress as the server sends them,
// decoded into the tool's event with its time unwrapped onto the local clock.
void decode(benchmark::State& state, bool motion) {
  std::uint8_t wire[32] = {};
  wire[0] = motion ? 6 : 4;
  wire[1] = motion ? 0 : 1;
  std::uint32_t time = 123456;
  std::int16_t x = 640, y = 400;
  std::memcpy(wire + 20, &x, 2);
  std::memcpy(wire + 22, &y, 2);
  const std::uint8_t map[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  platform::x11::ButtonsDown down;
  std::uint64_t before = bench::allocations();
  for (auto _ : state) {
    std::memcpy(wire + 4, &time, 4);
    auto core = platform::x11::readCoreEvent(wire);
    auto at = platform::x11::unwrapServerTime(core->time, 123460, 0);
    auto event = platform::x11::toEvent(*core, map, down, static_cast<double>(at) / 1e3);
    platform::x11::trackButton(down, *core);
    benchmark::DoNotOptimize(event);
    ++time;
  }
  reportAllocations(state, before);
}
BENCHMARK_CAPTURE(decode, motion, true)->Name("decode/motion");
BENCHMARK_CAPTURE(decode, button, false)->Name("decode/button");

// The reader thread's share of one motion as the server records it with
// the device events: the slave's DeviceMotionNotify and DeviceValuator, the
// core MotionNotify, the master's copies; each admitted event goes into the
// queue, which merges adjacent motions. A mouse's valuators are x and y; a
// pen's add pressure and tilt, which change with every motion. "queued" is
// what each motion leaves in the queue, "wakes" how many of those would
// wake the main thread (anything but a motion).
void readerMotion(benchmark::State& state, bool pen) {
  using namespace platform::x11;
  const DeviceEventCodes codes = deviceEventCodes(66);
  ScrollValuators scroll;
  scroll.set(6, 3);  // a wheel mouse (its vertical scroll valuator is 3)
  std::uint8_t device = pen ? 9 : 6;
  auto deviceEvent = [&](std::uint8_t type, std::uint8_t id) {
    RawEvent e{};
    e[0] = type;
    e[31] = id | 0x80;
    return e;
  };
  auto valuators = [&](std::uint8_t id, int i) {
    RawEvent e{};
    e[0] = codes.valuator;
    e[1] = id;
    e[6] = pen ? 6 : 2;
    std::int32_t values[6] = {640 + i % 100, 400, 1000 + i % 3000, 10 + i % 7, -10, 0};
    std::memcpy(&e[8], values, 4 * e[6]);
    return e;
  };
  ReaderState reader;
  RecordQueue queue(1 << 16);
  std::uint64_t queued = 0, wakes = 0;
  int i = 0;
  std::uint64_t before = bench::allocations();
  for (auto _ : state) {
    RawEvent core{};
    core[0] = 6;
    std::int16_t x = static_cast<std::int16_t>(640 + i % 100);
    std::memcpy(&core[20], &x, 2);
    RawEvent stream[] = {deviceEvent(codes.motion, device), valuators(device, i), core,
                         deviceEvent(codes.motion, 2), valuators(2, i)};
    std::size_t had = queue.size();
    for (RawEvent& e : stream) {
      if (!admitRecorded(e, codes, scroll, reader)) continue;
      queue.push(e);
      wakes += !isMotion(e);
    }
    queued += queue.size() - had;
    // The main thread takes what is there now and then.
    if (++i % 64 == 0) {
      while (!queue.empty()) queue.pop();
    }
  }
  state.counters["queued"] = benchmark::Counter(static_cast<double>(queued) / state.iterations());
  state.counters["wakes"] = benchmark::Counter(static_cast<double>(wakes) / state.iterations());
  reportAllocations(state, before);
}
BENCHMARK_CAPTURE(readerMotion, mouse, false)->Name("reader/mouse-motion");
BENCHMARK_CAPTURE(readerMotion, pen, true)->Name("reader/pen-motion");

}  // namespace

BENCHMARK_MAIN();
