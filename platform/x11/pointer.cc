// The pointer's buttons and position, and the screens. Main thread only.
#include "platform/x11/pointer.h"

#include <xcb/randr.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/monitor.h"
#include "platform/x11/operations.h"
#include "platform/x11/screen_decode.h"

namespace platform::x11 {

namespace {

// Physical to logical buttons.
std::array<std::uint8_t, 256> buttonMap{};
std::size_t buttonMapSize = 0;

// The buttons held, from the recorded presses and releases; seeded once from
// QueryPointer's mask, for a button already held when the tool starts.
ButtonsDown buttonsDown;
bool buttonsSeeded = false;

std::span<const std::uint8_t> mapping() { return {buttonMap.data(), buttonMapSize}; }

}  // namespace

void applyPointerMapping(xcb_get_pointer_mapping_cookie_t cookie) {
  Reply<xcb_get_pointer_mapping_reply_t> reply(
      xcb_get_pointer_mapping_reply(connection(), cookie, nullptr));
  if (!reply) return;
  int n = xcb_get_pointer_mapping_map_length(reply.get());
  const std::uint8_t* map = xcb_get_pointer_mapping_map(reply.get());
  buttonMapSize = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), buttonMap.size());
  std::copy(map, map + buttonMapSize, buttonMap.begin());
}

void loadPointerMapping() { applyPointerMapping(xcb_get_pointer_mapping(connection())); }

std::optional<Event> pointerEvent(const CoreEvent& core, double timestamp) {
  std::optional<Event> event = toEvent(core, mapping(), buttonsDown, timestamp);
  trackButton(buttonsDown, core);
  buttonsSeeded = true;  // the stream now says which buttons are held
  return event;
}

std::optional<CGPoint> currentEventLocation() {
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  auto cookie = xcb_query_pointer(c, screen()->root);
  Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, cookie, nullptr));
  if (!reply) return std::nullopt;
  if (!buttonsSeeded && monitoring()) {
    // Start-up asks once recording has begun, so a button held now and
    // released later shows its release in the stream.
    seedButtons(buttonsDown, reply->mask, mapping());
    buttonsSeeded = true;
  }
  return CGPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

std::vector<CGRect> screens() {
  std::vector<CGRect> all;
  xcb_connection_t* c = connection();
  if (!c) return all;
  xcb_screen_t* root = screen();
  // A request of an extension the server lacks makes libxcb close the
  // connection; without RandR the root window is the one screen.
  if (hasExtension(c, &xcb_randr_id)) {
    auto cookie = xcb_randr_get_monitors(c, root->root, 1);
    Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(c, cookie, nullptr));
    std::vector<Monitor> monitors;
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        monitors.push_back({m->x, m->y, m->width, m->height, m->primary != 0});
      }
    }
    all = orderScreens(monitors);
  }
  if (all.empty()) {
    all.push_back({0, 0, static_cast<double>(root->width_in_pixels),
                   static_cast<double>(root->height_in_pixels)});
  }
  return all;
}

}  // namespace platform::x11
