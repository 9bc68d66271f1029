// PipeWire consumers of mutter's screen-cast streams: format and metadata
// negotiation, and the buffers' cursor metadata handed on as samples.
#include "platform/gnome/cursor_streams.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>

#include <vector>

namespace gnome {

namespace {

double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

struct Consumer {
  CursorStreamsState* owner = nullptr;
  CursorStream* stream = nullptr;
  pw_stream* pw = nullptr;
  spa_hook listener{};
  bool streaming = false;
};

struct CursorStreamsState {
  SampleSink sink = nullptr;
  pw_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::vector<std::unique_ptr<Consumer>> consumers;
  bool broken = false;
  long buffers = 0;
};

namespace {

// What the tool accepts: raw video of any common format and size (mutter
// picks), at whatever rate mutter offers.
const spa_pod* enumFormat(spa_pod_builder& b) {
  spa_rectangle size{1280, 720}, smallest{1, 1}, largest{16384, 16384};
  spa_fraction rate{0, 1}, maxRate{60, 1}, slowest{0, 1}, fastest{1000, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                             SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &slowest, &fastest)));
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* c = static_cast<Consumer*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) >= 0) {
    c->stream->place.pixelWidth = info.size.width;
    c->stream->place.pixelHeight = info.size.height;
  }
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[3];
  // Buffers in memory the tool could map, the fewest mutter allows: the
  // frames are never read, only the metadata beside them.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(2, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursorMetaSize(64, 64)),
                               static_cast<int>(cursorMetaSize(1, 1)),
                               static_cast<int>(cursorMetaSize(kLargestCursor, kLargestCursor)))));
  pw_stream_update_params(c->pw, params, 3);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* c = static_cast<Consumer*>(data);
  c->streaming = state == PW_STREAM_STATE_STREAMING;
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
    c->owner->broken = true;
}

void onProcess(void* data) {
  auto* c = static_cast<Consumer*>(data);
  double now = monotonicNow();
  while (pw_buffer* b = pw_stream_dequeue_buffer(c->pw)) {
    ++c->owner->buffers;
    spa_meta* cursor = spa_buffer_find_meta(b->buffer, SPA_META_Cursor);
    spa_meta* header = spa_buffer_find_meta(b->buffer, SPA_META_Header);
    std::optional<CursorSample> sample =
        cursorSample(cursor ? cursor->data : nullptr, cursor ? cursor->size : 0,
                     header ? header->data : nullptr, header ? header->size : 0, now);
    pw_stream_queue_buffer(c->pw, b);
    if (!sample) continue;
    toDesktop(c->stream->place, *sample);
    c->owner->sink(*sample);
  }
}

void onCoreError(void* data, std::uint32_t id, int, int, const char*) {
  if (id == PW_ID_CORE) static_cast<CursorStreamsState*>(data)->broken = true;
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStateChanged;
  e.param_changed = onParamChanged;
  e.process = onProcess;
  return e;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = onCoreError;
  return e;
}();

}  // namespace

CursorStreams::CursorStreams() : state_(std::make_unique<CursorStreamsState>()) {}

CursorStreams::~CursorStreams() {
  CursorStreamsState& s = *state_;
  for (auto& c : s.consumers) {
    spa_hook_remove(&c->listener);
    pw_stream_destroy(c->pw);
  }
  if (s.core) {
    spa_hook_remove(&s.coreListener);
    pw_core_disconnect(s.core);
  }
  if (s.context) pw_context_destroy(s.context);
  if (s.loop) {
    pw_loop_leave(s.loop);
    pw_loop_destroy(s.loop);
  }
}

std::unique_ptr<CursorStreams> CursorStreams::open(CursorSession& session, SampleSink sink,
                                                   std::string& why) {
  pw_init(nullptr, nullptr);
  std::unique_ptr<CursorStreams> streams(new CursorStreams());
  CursorStreamsState& s = *streams->state_;
  s.sink = sink;
  s.loop = pw_loop_new(nullptr);
  if (!s.loop) {
    why = "no PipeWire loop";
    return nullptr;
  }
  pw_loop_enter(s.loop);
  // The ordinary client configuration: the native protocol and nothing
  // that plays or records on its own.
  s.context =
      pw_context_new(s.loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", nullptr), 0);
  if (s.context) s.core = pw_context_connect(s.context, nullptr, 0);
  if (!s.core) {
    why = "PipeWire is not running in this session (no pipewire-0 socket)";
    return nullptr;
  }
  pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
  for (CursorStream& stream : session.streams) {
    auto c = std::make_unique<Consumer>();
    c->owner = &s;
    c->stream = &stream;
    c->pw = pw_stream_new(s.core, "trelk-mouse pointer",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!c->pw) {
      why = "PipeWire refused a stream";
      return nullptr;
    }
    pw_stream_add_listener(c->pw, &c->listener, &kStreamEvents, c.get());
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {enumFormat(b)};
    Consumer* raw = c.get();
    s.consumers.push_back(std::move(c));
    if (pw_stream_connect(raw->pw, PW_DIRECTION_INPUT, stream.node, PW_STREAM_FLAG_AUTOCONNECT,
                          params, 1) < 0) {
      why = "PipeWire could not connect to the screen-cast node " + std::to_string(stream.node);
      return nullptr;
    }
  }
  return streams;
}

int CursorStreams::fd() const { return pw_loop_get_fd(state_->loop); }

void CursorStreams::dispatch() { pw_loop_iterate(state_->loop, 0); }

bool CursorStreams::broken() const { return state_->broken; }

bool CursorStreams::streaming() const {
  for (const auto& c : state_->consumers) {
    if (!c->streaming) return false;
  }
  return true;
}

long CursorStreams::buffers() const { return state_->buffers; }

}  // namespace gnome
