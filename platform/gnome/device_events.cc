// The joined events as the monitor's, with the buttons held between them.
#include "platform/gnome/device_events.h"

#include <linux/input-event-codes.h>

#include "platform/libinput/pointer_units.h"

namespace gnome {

platform::Event DeviceEvents::event(const pointers::Joined& joined) {
  const pointers::PointerEvent& e = joined.event;
  platform::Event event;
  event.timestamp = e.time;
  event.location = joined.at;
  switch (e.kind) {
    case pointers::PointerEvent::Kind::kMotion:
      event.type = leftDown_     ? platform::kLeftMouseDragged
                   : rightDown_  ? platform::kRightMouseDragged
                   : middleDown_ ? platform::kOtherMouseDragged
                                 : platform::kMouseMoved;
      break;
    case pointers::PointerEvent::Kind::kButton: {
      std::optional<pointers::Button> kind = pointers::buttonKind(e.button, {});
      if (!kind) {
        if (e.button == BTN_MIDDLE) middleDown_ = e.pressed;
        event.type = e.pressed ? platform::kOtherMouseDown : platform::kOtherMouseUp;
      } else if (*kind == pointers::Button::kLeft) {
        leftDown_ = e.pressed;
        event.type = e.pressed ? platform::kLeftMouseDown : platform::kLeftMouseUp;
      } else {
        rightDown_ = e.pressed;
        event.type = e.pressed ? platform::kRightMouseDown : platform::kRightMouseUp;
      }
      break;
    }
    case pointers::PointerEvent::Kind::kScroll:
      // The monitor's precise amount is the record's negation.
      event.type = platform::kScrollWheel;
      event.hasPreciseScrollingDeltas = true;
      event.scrollingDeltaY = -e.dy;
      break;
  }
  return event;
}

}  // namespace gnome
