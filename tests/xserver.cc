// End-to-end harness: Xvfb, a window manager, XTest, a session bus, Weston
// with Xwayland, and the fixture of a suite that shares one Xvfb.
#include "tests/xserver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace e2e {

DisplaySocket listenAsDisplay(int first, int last, int flags) {
  for (int n = first; n < last; ++n) {
    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(path.c_str(), F_OK) == 0) continue;
    int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 8) == 0) {
      return {fd, path, ":" + std::to_string(n)};
    }
    close(fd);
  }
  return {};
}

XServer::XServer(std::vector<std::string> extraArgs) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // -displayfd makes the server pick a free display itself and tell us.
  std::vector<std::string> argv = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                   "1280x800x24", "-nolisten",  "tcp", "-noreset"};
  for (std::string& a : extraArgs) argv.push_back(a);
  Spawn xvfb;
  xvfb.argv = argv;
  xvfb.env = environment({});
  xvfb.fd3 = fds[1];
  pid_ = spawn(xvfb);
  close(fds[1]);
  LineReader displayfd(fds[0]);
  std::string number = displayfd.readLine(20s).value_or("");
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb did not start (is the xvfb package installed?)";
    return;
  }
  display_ = ":" + number;
  connection_ = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    ADD_FAILURE() << "cannot connect to Xvfb on " << display_;
  }
}

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  free(r);
  return a;
}

std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  auto cookie = xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
  xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
  std::vector<uint32_t> values;
  if (r && r->format == 32) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    values.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  free(r);
  return values;
}

XServer::~XServer() {
  if (connection_) xcb_disconnect(connection_);
  if (wm_ > 0) stopProcess(wm_);
  if (pid_ > 0) stopProcess(pid_);
  if (!wmErrors_.empty()) unlink(wmErrors_.c_str());
}

xcb_window_t XServer::root() const {
  return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

bool XServer::namesCheckWindow(const XServer& server) {
  xcb_connection_t* c = server.connection();
  xcb_intern_atom_cookie_t ac = xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK");
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, ac, nullptr);
  if (!atom) return false;
  xcb_atom_t check = atom->atom;
  free(atom);
  auto pc = xcb_get_property(c, 0, server.root(), check, XCB_ATOM_WINDOW, 0, 1);
  xcb_get_property_reply_t* r = xcb_get_property_reply(c, pc, nullptr);
  bool there = r && xcb_get_property_value_length(r) == 4;
  free(r);
  return there;
}

bool XServer::redirectsRoot(const XServer& server) {
  xcb_connection_t* c = server.connection();
  xcb_get_window_attributes_reply_t* a =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, server.root()), nullptr);
  bool redirected = a && (a->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  free(a);
  return redirected;
}

bool XServer::startWindowManager(std::vector<std::string> command, Ready ready,
                                 std::map<std::string, std::string> env) {
  env["DISPLAY"] = display_;
  char errors[] = "/tmp/trelk-wm-XXXXXX";
  int err = mkostemp(errors, O_CLOEXEC);
  if (err >= 0) wmErrors_ = errors;
  Spawn wm{command, environment(env)};
  if (err >= 0) wm.err = err;
  wm_ = spawn(wm);
  if (err >= 0) close(err);
  double deadline = monotonicNow() + 20;
  while (monotonicNow() < deadline) {
    if (ready(*this)) return true;
    int status = 0;
    if (waitpid(wm_, &status, WNOHANG) == wm_) {
      wm_ = -1;
      wmStatus_ = status;
      return false;
    }
    std::this_thread::sleep_for(20ms);  // waiting for another process to start, not for timing
  }
  return false;
}

std::string XServer::windowManagerErrors() const {
  // Its last dozen lines: the reason comes last.
  std::string text = wmErrors_.empty() ? "" : lastLines(readTextFile(wmErrors_), 12);
  if (text.empty()) text = "(nothing on its standard error)";
  if (text.back() != '\n') text += '\n';
  if (wmStatus_ == -1) return text + "(still running)";
  if (WIFEXITED(wmStatus_)) {
    int code = WEXITSTATUS(wmStatus_);
    return text + (code == 127 ? "(not found on PATH)"
                               : "(exited with status " + std::to_string(code) + ")");
  }
  return text + "(killed by signal " + std::to_string(WTERMSIG(wmStatus_)) + ")";
}

SessionBus::SessionBus() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Its activation messages would only clutter the test's output.
  Spawn bus{{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
            environment({})};
  bus.out = fds[1];
  pid_ = spawn(bus);
  close(fds[1]);
  LineReader address(fds[0]);
  std::string line = address.readLine(20s).value_or("");
  if (line.empty()) {
    ADD_FAILURE() << "dbus-daemon did not start (is the dbus-daemon package installed?)";
    return;
  }
  address_ = line;
}

SessionBus::~SessionBus() {
  // Most services it started (xfconfd) lose their bus with it, and end; one
  // that was seen to stay (xdg-document-portal, under Debian 13's
  // applications) is ended here.
  if (pid_ > 0) stopProcess(pid_);
  if (!address_.empty()) endProcessesWithEnvironmentEntry("DBUS_SESSION_BUS_ADDRESS=" + address_);
}

void XServer::moveNoSync(int x, int y) {
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(),
                      static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
}

void XServer::buttonNoSync(int button, bool down) {
  xcb_test_fake_input(connection_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                      static_cast<uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XServer::sync() {
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XServer::move(int x, int y) {
  moveNoSync(x, y);
  sync();
}

void XServer::press(int button) {
  buttonNoSync(button, true);
  sync();
}

void XServer::release(int button) {
  buttonNoSync(button, false);
  sync();
}

void XServer::click(int button) {
  buttonNoSync(button, true);
  buttonNoSync(button, false);
  sync();
}

void XServer::kill(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

XServer* SharedServer::server = nullptr;

void SharedServer::SetUpTestSuite() { server = new XServer(); }

void SharedServer::TearDownTestSuite() {
  delete server;
  server = nullptr;
}

void SharedServer::SetUp() { ASSERT_TRUE(server->ok()) << "no X server for the test"; }

Tool::Options SharedServer::options(std::map<std::string, std::string> env) {
  Tool::Options o;
  o.env = std::move(env);
  o.env["DISPLAY"] = server->display();
  return o;
}

XwaylandServer::XwaylandServer() {
  // Weston wants a runtime directory that only its user may enter.
  char dir[] = "/tmp/trelk-weston-XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "no runtime directory for Weston";
    return;
  }
  runtimeDir_ = dir;
  std::string config = runtimeDir_ + "/weston.ini";
  std::string log = runtimeDir_ + "/weston.log";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fputs("[core]\nxwayland=true\n", f);
    std::fclose(f);
  }
  std::vector<std::string> env =
      environment({{"XDG_RUNTIME_DIR", runtimeDir_}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}});
  pid_ = spawn({{"weston", "--backend=headless-backend.so", "--config=" + config,
                 "--socket=wayland-trelk", "--log=" + log},
                env});
  // Weston picks a free display itself and names it in its log.
  const std::string kListening = "xserver listening on display ";
  double deadline = monotonicNow() + 20;
  while (monotonicNow() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::string text = readTextFile(log);
    std::size_t at = text.find(kListening);
    std::size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) {
      display_ = text.substr(at + kListening.size(), end - at - kListening.size());
      return;
    }
    std::this_thread::sleep_for(20ms);  // waiting for another process to start, not for timing
  }
  ADD_FAILURE() << "Weston with Xwayland did not start (are the weston and xwayland packages "
                   "installed?)";
}

XwaylandServer::~XwaylandServer() {
  // Weston takes its Xwayland down with it.
  if (pid_ > 0) stopProcess(pid_);
  if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
}

}  // namespace e2e
