// Event classification: record time, kind and extra of each pointer event.
#include "events/classify.h"

#include "events/position.h"
#include "events/record.h"
#include "events/throttle.h"
#include "startup/timebase.h"

namespace events {

namespace {

void button(double t, const platform::Event& event) {
  flush();
  bool down = event.type == platform::kLeftMouseDown || event.type == platform::kRightMouseDown;
  bool right = event.type == platform::kRightMouseDown || event.type == platform::kRightMouseUp;
  say(line(t, down ? "d" : "u", place(event), right ? kRightButton : "").view());
}

void wheel(double t, const platform::Event& event) {
  double dy = event.hasPreciseScrollingDeltas ? -event.scrollingDeltaY : event.deltaY * -40.0;
  if (dy == 0) return;
  flush();
  platform::CGPoint p = place(event);
  say(line(t, "w", p, wheelExtra(dy).view()).view());
}

}  // namespace

void handle(const platform::Event& event) {
  double d = event.timestamp - startup::started();
  double t = d >= 0 ? d : 0.0;  // NaN gives 0 too
  switch (event.type) {
    case platform::kLeftMouseDown:
    case platform::kLeftMouseUp:
    case platform::kRightMouseDown:
    case platform::kRightMouseUp:
      button(t, event);
      return;
    case platform::kMouseMoved:
    case platform::kLeftMouseDragged:
    case platform::kRightMouseDragged:
      moved(t, place(event));
      return;
    case platform::kScrollWheel:
      wheel(t, event);
      return;
    default:
      return;
  }
}

}  // namespace events
