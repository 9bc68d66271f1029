// A small X client for the window-list tests and benchmark: opens top-level
// windows with the names, classes, process ids, types and states asked for,
// prints each window's id on a line of its own, then "ready", and keeps the
// windows until its standard input closes.
//
//   window_client [--comm NAME] [--repeat N] --window KEY=VALUE... [--window ...]
//
// Keys of a window (values are taken byte for byte):
//   title=TEXT        WM_NAME (STRING) and _NET_WM_NAME (UTF8_STRING)
//   instance=TEXT     the instance part of WM_CLASS ("window_client" by default)
//   class=TEXT        the class part of WM_CLASS (none by default)
//   no-class          no WM_CLASS at all
//   pid=self|dead|N   _NET_WM_PID: this process, a process that has ended, or N
//                     (none by default)
//   type=NAME         _NET_WM_WINDOW_TYPE_NAME, e.g. DOCK, DIALOG
//   machine=self|TEXT WM_CLIENT_MACHINE: this host's name, or the text
//   gtk-id=TEXT       _GTK_APPLICATION_ID
//   gtk-extents=L,R,T,B  _GTK_FRAME_EXTENTS
//   geometry=WxH+X+Y  the size and place asked for (200x100+50+50 by default)
//   border=N          the border width (0 by default)
//   iconic            starts minimised (WM_HINTS initial state Iconic)
//   override          override-redirect
//   unmapped          never mapped
// --repeat N opens every window N times, each a few pixels further on.
// --comm NAME sets this process's command name (what /proc/PID/comm says).
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Wanted {
  std::string title = "window";
  std::string instance = "window_client";
  std::optional<std::string> klass;
  std::string pid;
  std::string type;
  std::string machine;
  std::string gtkId;
  std::string gtkExtents;
  int width = 200, height = 100, x = 50, y = 50;
  int border = 0;
  bool iconic = false;
  bool override = false;
  bool unmapped = false;
  bool noClass = false;
};

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!r) return XCB_NONE;
  xcb_atom_t a = r->atom;
  free(r);
  return a;
}

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
             const std::string& value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8,
                      static_cast<uint32_t>(value.size()), value.data());
}

void setCardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                  const std::vector<uint32_t>& values) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 32,
                      static_cast<uint32_t>(values.size()), values.data());
}

uint32_t deadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<uint32_t>(child);
}

[[noreturn]] void usage(const char* what) {
  std::fprintf(stderr, "window_client: %s\n", what);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Wanted> wanted;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--comm" && i + 1 < argc) {
      prctl(PR_SET_NAME, argv[++i], 0, 0, 0);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (arg == "--window") {
      wanted.emplace_back();
    } else if (!wanted.empty()) {
      Wanted& s = wanted.back();
      std::size_t eq = arg.find('=');
      std::string key = arg.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
      if (key == "title") s.title = value;
      else if (key == "instance") s.instance = value;
      else if (key == "class") s.klass = value;
      else if (key == "pid") s.pid = value;
      else if (key == "type") s.type = value;
      else if (key == "machine") s.machine = value;
      else if (key == "gtk-id") s.gtkId = value;
      else if (key == "gtk-extents") s.gtkExtents = value;
      else if (key == "geometry") {
        if (std::sscanf(value.c_str(), "%dx%d+%d+%d", &s.width, &s.height, &s.x, &s.y) != 4) {
          usage("bad geometry");
        }
      } else if (key == "border") s.border = std::atoi(value.c_str());
      else if (key == "iconic") s.iconic = true;
      else if (key == "override") s.override = true;
      else if (key == "unmapped") s.unmapped = true;
      else if (key == "no-class") s.noClass = true;
      else usage(("unknown key " + key).c_str());
    } else {
      usage("window keys come after --window");
    }
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) usage("cannot connect to the X server");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
  xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
  xcb_atom_t netWmType = atom(c, "_NET_WM_WINDOW_TYPE");
  xcb_atom_t gtkId = atom(c, "_GTK_APPLICATION_ID");
  xcb_atom_t gtkExtents = atom(c, "_GTK_FRAME_EXTENTS");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  uint32_t dead = 0;

  std::vector<xcb_window_t> made;
  for (int round = 0; round < repeat; ++round) {
    for (const Wanted& s : wanted) {
      xcb_window_t w = xcb_generate_id(c);
      uint32_t values[] = {screen->white_pixel, s.override ? 1u : 0u};
      int16_t shift = static_cast<int16_t>((round % 50) * 4);
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<int16_t>(s.x + shift),
                        static_cast<int16_t>(s.y + shift), static_cast<uint16_t>(s.width),
                        static_cast<uint16_t>(s.height), static_cast<uint16_t>(s.border),
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
      setText(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, s.title);
      setText(c, w, netWmName, utf8, s.title);
      std::string wmClass = s.instance + '\0';
      if (s.klass) wmClass += *s.klass + '\0';
      if (!s.noClass) setText(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
      if (s.pid == "self") {
        setCardinals(c, w, netWmPid, XCB_ATOM_CARDINAL, {static_cast<uint32_t>(getpid())});
      } else if (s.pid == "dead") {
        if (!dead) dead = deadPid();
        setCardinals(c, w, netWmPid, XCB_ATOM_CARDINAL, {dead});
      } else if (!s.pid.empty()) {
        setCardinals(c, w, netWmPid, XCB_ATOM_CARDINAL,
                     {static_cast<uint32_t>(std::strtoul(s.pid.c_str(), nullptr, 10))});
      }
      if (!s.type.empty()) {
        setCardinals(c, w, netWmType, XCB_ATOM_ATOM, {atom(c, "_NET_WM_WINDOW_TYPE_" + s.type)});
      }
      if (s.machine == "self") {
        setText(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
      } else if (!s.machine.empty()) {
        setText(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, s.machine);
      }
      if (!s.gtkId.empty()) setText(c, w, gtkId, utf8, s.gtkId);
      if (!s.gtkExtents.empty()) {
        unsigned l, r, t, b;
        if (std::sscanf(s.gtkExtents.c_str(), "%u,%u,%u,%u", &l, &r, &t, &b) != 4) {
          usage("bad gtk-extents");
        }
        setCardinals(c, w, gtkExtents, XCB_ATOM_CARDINAL, {l, r, t, b});
      }
      // WM_HINTS: flags (InputHint | StateHint), input, initial state.
      std::vector<uint32_t> hints(9, 0);
      hints[0] = 1 | 2;
      hints[1] = 1;
      hints[2] = s.iconic ? 3 : 1;
      setCardinals(c, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, hints);
      if (!s.unmapped) xcb_map_window(c, w);
      made.push_back(w);
    }
  }
  // A round trip, so that every window exists before anyone hears of it.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::string out;
  for (xcb_window_t w : made) out += std::to_string(w) + "\n";
  out += "ready\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  // Serve the connection (nothing is drawn) until standard input closes.
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
