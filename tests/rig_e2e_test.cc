// The input rig itself: what X makes of the emulated devices, checked with
// X's own answers (device classes, the pointer, events at a client), and
// the tool run on it once.
#include <poll.h>
#include <signal.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/input_rig.h"
#include "tests/xserver.h"

namespace e2e {
namespace {

// Polls the pointer until it is at (x, y) or two seconds pass; where it is.
std::pair<int, int> waitForPointer(InputRig& rig, int x, int y) {
  std::pair<int, int> at{-1, -1};
  for (double deadline = monotonicNow() + 2; monotonicNow() < deadline;) {
    if (auto p = rig.pointer()) at = *p;
    if (at == std::make_pair(x, y)) break;
    std::this_thread::sleep_for(2ms);  // waiting for the server to move the pointer
  }
  return at;
}

// A client of its own with one window over the whole screen that selects
// button presses and releases, as an application window does.
class ButtonWindow {
 public:
  explicit ButtonWindow(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                      screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, window_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~ButtonWindow() { xcb_disconnect(c_); }

  struct Button {
    uint8_t type = 0;  // XCB_BUTTON_PRESS or XCB_BUTTON_RELEASE
    int button = 0;
    bool operator==(const Button&) const = default;
  };

  // The next press or release the window gets, or nothing within the timeout.
  std::optional<Button> next(std::chrono::milliseconds timeout = 2s) {
    double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        uint8_t type = e->response_type & 0x7f;
        int detail = reinterpret_cast<xcb_button_press_event_t*>(e)->detail;
        free(e);
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) return Button{type, detail};
      }
      double left = deadline - monotonicNow();
      if (left <= 0) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_;
};

constexpr uint8_t kPress = XCB_BUTTON_PRESS;
constexpr uint8_t kRelease = XCB_BUTTON_RELEASE;

double fixed3232(xcb_input_fp3232_t v) {
  return v.integral + static_cast<double>(v.frac) / 4294967296.0;
}

TEST(InputRig, ListsTheMouseWithHighResolutionScrollClassesAndTheTouchpad) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  std::printf("rig started in %.3f s on %s\n", rig.startSeconds(), rig.display().c_str());
  ASSERT_TRUE(rig.deviceId(rig.touchpad().name()));
  auto id = rig.deviceId(rig.mouse().name());
  ASSERT_TRUE(id);
  xcb_connection_t* c = rig.connection();
  auto* r = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, *id), nullptr);
  ASSERT_TRUE(r);
  std::map<int, double> increments;  // scroll type -> increment
  auto info = xcb_input_xi_query_device_infos_iterator(r);
  ASSERT_EQ(info.rem, 1);
  for (auto cl = xcb_input_xi_device_info_classes_iterator(info.data); cl.rem;
       xcb_input_device_class_next(&cl)) {
    if (cl.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) continue;
    auto* scroll = reinterpret_cast<xcb_input_scroll_class_t*>(cl.data);
    increments[scroll->scroll_type] = fixed3232(scroll->increment);
  }
  free(r);
  EXPECT_EQ(increments[XCB_INPUT_SCROLL_TYPE_VERTICAL], 120);
  EXPECT_EQ(increments[XCB_INPUT_SCROLL_TYPE_HORIZONTAL], 120);
}

TEST(InputRig, MovesThePointerByExactlyTheUnitsWritten) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  struct Case {
    int dx, dy;
    int x, y;  // from (400, 300)
  } cases[] = {
      {1, 0, 401, 300},      {0, -1, 400, 299},       {37, 11, 437, 311},
      {-250, 180, 150, 480}, {5000, 5000, 1279, 799},  // held at the screen's edge
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.dx << "," << k.dy);
    rig.warp(400, 300);
    ASSERT_TRUE(rig.mouse().move(k.dx, k.dy));
    EXPECT_EQ(waitForPointer(rig, k.x, k.y), std::make_pair(k.x, k.y));
  }
}

TEST(InputRig, ButtonsReachAClientThatSelectedThem) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  ButtonWindow window(rig.display());
  rig.warp(300, 200);
  struct Case {
    int code;
    int button;
  } cases[] = {{BTN_LEFT, 1}, {BTN_MIDDLE, 2}, {BTN_RIGHT, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.button);
    ASSERT_TRUE(rig.mouse().click(k.code));
    EXPECT_EQ(window.next(), (ButtonWindow::Button{kPress, k.button}));
    EXPECT_EQ(window.next(), (ButtonWindow::Button{kRelease, k.button}));
  }
}

// What the tool's wheel records rest on: libinput's wheel is 120 units a
// notch, and the server makes up buttons 4 to 7 as whole notches gather.
TEST(InputRig, WheelNotchesBecomeButtonsAndHalfNotchesGather) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  ButtonWindow window(rig.display());
  rig.warp(300, 200);
  struct Case {
    int notches;
    bool horizontal;
    int button;
  } cases[] = {{1, false, 4}, {-1, false, 5}, {-1, true, 6}, {1, true, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.button);
    ASSERT_TRUE(k.horizontal ? rig.mouse().hwheel(k.notches) : rig.mouse().wheel(k.notches));
    EXPECT_EQ(window.next(), (ButtonWindow::Button{kPress, k.button}));
    EXPECT_EQ(window.next(), (ButtonWindow::Button{kRelease, k.button}));
  }
  ASSERT_TRUE(rig.mouse().wheelHiRes(60));
  EXPECT_EQ(window.next(300ms), std::nullopt) << "half a notch made a button";
  ASSERT_TRUE(rig.mouse().wheelHiRes(60));
  EXPECT_EQ(window.next(), (ButtonWindow::Button{kPress, 4}));
}

// A client of its own that selects XInput 2 raw motion from every device.
class RawMotion {
 public:
  explicit RawMotion(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    auto* ext = xcb_get_extension_data(c_, &xcb_input_id);
    opcode_ = ext ? ext->major_opcode : 0;
    free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_input_xi_select_events(c_, root, 1, &mask.head);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~RawMotion() { xcb_disconnect(c_); }

  // Valuator number -> value of the next raw motion of the slave device
  // `source` (the master's copy is left out), or nothing within the timeout.
  std::optional<std::map<int, double>> next(int source, std::chrono::milliseconds timeout = 2s) {
    double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        auto* raw = reinterpret_cast<xcb_input_raw_motion_event_t*>(e);
        std::optional<std::map<int, double>> values;
        if ((e->response_type & 0x7f) == XCB_GE_GENERIC && raw->extension == opcode_ &&
            raw->event_type == XCB_INPUT_RAW_MOTION && raw->deviceid == source) {
          values.emplace();
          const uint32_t* mask = xcb_input_raw_button_press_valuator_mask(raw);
          const xcb_input_fp3232_t* v = xcb_input_raw_button_press_axisvalues(raw);
          for (int bit = 0; bit < raw->valuators_len * 32; ++bit) {
            if (mask[bit / 32] & (1u << (bit % 32))) (*values)[bit] = fixed3232(*v++);
          }
        }
        free(e);
        if (values) return values;
      }
      double left = deadline - monotonicNow();
      if (left <= 0) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
  }

 private:
  xcb_connection_t* c_;
  uint8_t opcode_ = 0;
};

// What the tool's precise wheel records rest on: the mouse's scroll
// valuators (2 horizontal, 3 vertical) move by 120 a notch and by the
// high-resolution units between, with X's signs (down and right positive).
TEST(InputRig, TheWheelMovesItsScrollValuatorsBy120ANotch) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  auto id = rig.deviceId(rig.mouse().name());
  ASSERT_TRUE(id);
  RawMotion raw(rig.display());
  struct Case {
    const char* what;
    bool (*write)(Mouse&);
    int valuator;
    double value;
  } cases[] = {
      {"a notch down", [](Mouse& m) { return m.wheel(-1); }, 3, 120},
      {"a notch up", [](Mouse& m) { return m.wheel(1); }, 3, -120},
      {"half a notch up", [](Mouse& m) { return m.wheelHiRes(60); }, 3, -60},
      {"three notches down at once", [](Mouse& m) { return m.wheel(-3); }, 3, 360},
      {"a notch right", [](Mouse& m) { return m.hwheel(1); }, 2, 120},
      {"half a notch left", [](Mouse& m) { return m.hwheelHiRes(-60); }, 2, -60},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(k.write(rig.mouse()));
    auto values = raw.next(*id);
    ASSERT_TRUE(values);

    EXPECT_EQ(*values, (std::map<int, double>{{k.valuator, k.value}}));
  }
}

TEST(InputRig, TwoFingersOnTheTouchpadScroll) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  ButtonWindow window(rig.display());
  rig.warp(300, 200);
  struct Case {
    double dyMm;
    int button;
  } cases[] = {{15, 5}, {-15, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dyMm);
    ASSERT_TRUE(rig.touchpad().twoFingerScroll(0, k.dyMm));
    int presses = 0;
    while (auto b = window.next(500ms)) {
      EXPECT_EQ(b->button, k.button);
      presses += b->type == kPress;
    }
    EXPECT_GE(presses, 1);
  }
}

TEST(InputRig, TakesAMousePluggedInAndLetsItGoWhileXRuns) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  Mouse* second = rig.addMouse();
  ASSERT_TRUE(second);
  EXPECT_TRUE(rig.deviceId(second->name()));
  rig.warp(400, 300);
  ASSERT_TRUE(second->move(-20, 30));
  EXPECT_EQ(waitForPointer(rig, 380, 330), std::make_pair(380, 330));

  ASSERT_TRUE(rig.unplug(*second));
  EXPECT_FALSE(rig.deviceId(second->name()));
  ASSERT_TRUE(second->move(100, 0));
  ASSERT_TRUE(rig.mouse().move(0, -30));
  EXPECT_EQ(waitForPointer(rig, 380, 300), std::make_pair(380, 300))
      << "the first mouse moves, the one taken away does not";
}

Mouse* stalledMouse = nullptr;

// The PTY holds a few kilobytes; the write after that must give up.
void writeUntilStuck() {
  for (int i = 0; i < 100000 && stalledMouse->move(1, 0); ++i) {
  }
}

TEST(InputRig, WritesTimeOutWhenXStopsReading) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  ASSERT_EQ(kill(rig.pid(), SIGSTOP), 0);
  stalledMouse = &rig.mouse();
  double begin = monotonicNow();
  EXPECT_NONFATAL_FAILURE(writeUntilStuck(), "timed out");
  double took = monotonicNow() - begin;
  kill(rig.pid(), SIGCONT);
  EXPECT_LT(took, 30) << "the writes took " << took << " s to give up";
}

TEST(InputRig, SeveralRigsRunSideBySide) {
  InputRig first, second;
  REQUIRE_INPUT_RIG(first);
  REQUIRE_INPUT_RIG(second);
  EXPECT_NE(first.display(), second.display());
  first.warp(100, 100);
  second.warp(100, 100);
  ASSERT_TRUE(first.mouse().move(10, 0));
  ASSERT_TRUE(second.mouse().move(0, 20));
  EXPECT_EQ(waitForPointer(first, 110, 100), std::make_pair(110, 100));
  EXPECT_EQ(waitForPointer(second, 100, 120), std::make_pair(100, 120));
}

// The tool on the rig, where the press and release reach a client of their
// own (the xterm under the pointer selects them), so the server sends what
// it recorded at once.
TEST(InputRigTool, ReportsAClickOverAnXtermUnderOpenbox) {
  InputRig rig;
  REQUIRE_INPUT_RIG(rig);
  ASSERT_TRUE(rig.startWindowManager());
  auto xterm = rig.startXterm(100, 100);
  ASSERT_TRUE(xterm);
  int x = xterm->x + xterm->width / 2, y = xterm->y + xterm->height / 2;
  ASSERT_TRUE(rig.moveTo(x, y));

  Tool::Options options;
  options.env["DISPLAY"] = rig.display();
  Tool tool(options);
  auto start = tool.readLine();
  ASSERT_TRUE(start);
  // Each half of the click is read before the next is written, so the time
  // from the device write to the line at this parent is a figure of its own.
  struct Half {
    bool down;
    const char* kind;
  } halves[] = {{true, "d"}, {false, "u"}};
  for (const Half& h : halves) {
    SCOPED_TRACE(h.kind);
    if (!h.down) std::this_thread::sleep_for(50ms);  // a hand's click, past libinput's debouncing
    ASSERT_TRUE(rig.mouse().button(BTN_LEFT, h.down));
    double written = rig.mouse().lastWrite();
    std::optional<nlohmann::json> record;
    for (double deadline = written + 5; !record && monotonicNow() < deadline;) {
      auto line = tool.readLine(500ms);
      if (!line) continue;
      auto r = nlohmann::json::parse(*line);
      if (r["k"] != "m") record = r;
    }
    ASSERT_TRUE(record) << "no record after the start record " << *start;
    std::printf("\"%s\": %.2f ms from the device write to the line\n", h.kind,
                (monotonicNow() - written) * 1000);
    EXPECT_EQ((*record)["k"], h.kind) << *record;
    EXPECT_EQ((*record)["x"], x) << *record;
    EXPECT_EQ((*record)["y"], y) << *record;
    EXPECT_FALSE(record->contains("b")) << "a left click names no button: " << *record;
  }
  tool.closeStdin();
  EXPECT_EQ(tool.wait(), 0);
}

}  // namespace
}  // namespace e2e
