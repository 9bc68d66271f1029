// The PipeWire side of the pointer position: one consumer per screen-cast
// stream, all on one PipeWire loop whose descriptor the tool's own loop
// polls, reading only each buffer's metadata (the frames are never mapped).
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/gnome/cursor_meta.h"
#include "platform/gnome/screencast_session.h"

namespace gnome {

// Called with each pointer sample, in desktop coordinates, from dispatch().
using SampleSink = void (*)(const CursorSample& sample);

struct CursorStreamsState;

class CursorStreams {
 public:
  // Connects to PipeWire and consumes every stream of the session; nothing,
  // with `why` saying what failed, when PipeWire cannot be reached or a
  // stream cannot be consumed. `session` must outlive this.
  static std::unique_ptr<CursorStreams> open(CursorSession& session, SampleSink sink,
                                             std::string& why);
  ~CursorStreams();
  CursorStreams(const CursorStreams&) = delete;
  CursorStreams& operator=(const CursorStreams&) = delete;

  // The descriptor to poll for input; dispatch() when it is readable.
  int fd() const;
  // Handles what has arrived, without waiting; the sink sees each sample.
  void dispatch();
  // Whether PipeWire went away or a stream failed: no sample will come.
  bool broken() const;
  // Whether every stream is negotiated and flowing, so that each move from
  // now on brings a sample.
  bool streaming() const;
  // Buffers seen so far, with and without a cursor position, for the figures.
  long buffers() const;

 private:
  CursorStreams();
  std::unique_ptr<CursorStreamsState> state_;
};

}  // namespace gnome
