// Which of GNOME's pointer settings applies to which kind of device.
#include "platform/gnome/pointer_settings.h"

#include <cstring>

namespace gnome {

pointers::DeviceSettings deviceSettings(pointers::DeviceKind kind,
                                        const PointerSettings& settings) {
  pointers::DeviceSettings s;
  if (kind == pointers::DeviceKind::kTouchpad) {
    s.leftHanded =
        settings.touchpadLeftHanded == TouchpadHandedness::kLeft ||
        (settings.touchpadLeftHanded == TouchpadHandedness::kMouse && settings.mouseLeftHanded);
    s.naturalScroll = settings.touchpadNaturalScroll;
    s.enabled = settings.touchpadEnabled;
    s.disabledOnExternalMouse = settings.touchpadDisabledOnExternalMouse;
    s.tapToClick = settings.touchpadTapToClick;
    s.tapLeftMiddleRight = settings.touchpadTapLeftMiddleRight;
  } else {
    s.leftHanded = settings.mouseLeftHanded;
    s.naturalScroll = settings.mouseNaturalScroll;
  }
  return s;
}

TouchpadHandedness touchpadHandedness(const char* value) {
  if (value && std::strcmp(value, "left") == 0) return TouchpadHandedness::kLeft;
  if (value && std::strcmp(value, "right") == 0) return TouchpadHandedness::kRight;
  return TouchpadHandedness::kMouse;
}

}  // namespace gnome
