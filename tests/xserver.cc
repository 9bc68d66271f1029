// End-to-end harness: Xvfb, a window manager, XTest and the child process.
#include "tests/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {

namespace {

int remainingMs(double deadline) {
  double left = deadline - monotonicNow();
  return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int in, int out, int err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The test ignores SIGPIPE for itself; an ignored signal would pass
  // through exec, and the child must start as a real parent would start it.
  signal(SIGPIPE, SIG_DFL);
  auto place = [](int from, int to) {
    if (from == -2) {
      close(to);
    } else if (from >= 0 && from != to) {
      dup2(from, to);
    }
  };
  place(in, 0);
  place(out, 1);
  place(err, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(args[0], args.data(), envp.data());
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (!changes.count(key)) env.push_back(entry);
  }
  for (const auto& [key, value] : changes) {
    if (!value.empty()) env.push_back(key + "=" + value);
  }
  return env;
}

// Every line the tool writes, for the schema check that runs after the
// end-to-end tests: appended to a file of this process's own in the folder
// TRELK_OUTPUT_DIR names, when it names one.
void logLine(const std::string& line) {
  static int fd = [] {
    const char* dir = std::getenv("TRELK_OUTPUT_DIR");
    if (!dir || !*dir) return -1;
    mkdir(dir, 0755);
    std::string path = std::string(dir) + "/e2e-" + std::to_string(getpid()) + ".jsonl";
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  if (fd < 0) return;
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) return;
}

}  // namespace

double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* toolPath() { return TRELK_BINARY; }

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
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                   "-nolisten", "tcp", "-noreset"};
  for (std::string& a : extraArgs) argv.push_back(a);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp("Xvfb", args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  double deadline = monotonicNow() + 20;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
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

// A server caught in a loop of its own never gets to its SIGTERM handler,
// and must not hold the test or stay behind spinning.
void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (double deadline = monotonicNow() + 3; monotonicNow() < deadline;) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(5ms);  // waiting for another process to exit
  }
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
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
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  wm_ = spawn(command, environment(env), null, null, err >= 0 ? err : null);
  close(null);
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
  std::string text;
  if (FILE* f = wmErrors_.empty() ? nullptr : std::fopen(wmErrors_.c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  // Its last dozen lines: the reason comes last.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  text.clear();
  for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) {
    text += lines[i] + "\n";
  }
  if (text.empty()) text = "(nothing on its standard error)\n";
  if (wmStatus_ == -1) return text + "(still running)";
  if (WIFEXITED(wmStatus_)) {
    int code = WEXITSTATUS(wmStatus_);
    return text + (code == 127 ? "(not found on PATH)" : "(exited with status " + std::to_string(code) + ")");
  }
  return text + "(killed by signal " + std::to_string(WTERMSIG(wmStatus_)) + ")";
}

SessionBus::SessionBus() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Its activation messages would only clutter the test's output.
  pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
               environment({}), null, fds[1], null);
  close(null);
  close(fds[1]);
  std::string line;
  double deadline = monotonicNow() + 20;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) <= 0 || c == '\n') break;
    line.push_back(c);
  }
  close(fds[0]);
  if (line.empty()) {
    ADD_FAILURE() << "dbus-daemon did not start (is the dbus-daemon package installed?)";
    return;
  }
  address_ = line;
}

SessionBus::~SessionBus() {
  // The services it started (xfconfd) lose their bus with it, and end.
  if (pid_ > 0) stopProcess(pid_);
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
  std::vector<std::string> env = environment(
      {{"XDG_RUNTIME_DIR", runtimeDir_}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}});
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_ = spawn({"weston", "--backend=headless-backend.so", "--config=" + config,
                "--socket=wayland-trelk", "--log=" + log},
               env, null, null, null);
  close(null);
  // Weston picks a free display itself and names it in its log.
  const std::string kListening = "xserver listening on display ";
  double deadline = monotonicNow() + 20;
  while (monotonicNow() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::string text;
    if (FILE* f = std::fopen(log.c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
      std::fclose(f);
    }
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

Tool::Tool(const Options& options) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
  std::vector<std::string> argv = options.command;
  if (argv.empty()) argv.push_back(toolPath());
  for (const std::string& a : options.args) argv.push_back(a);
  int stdinFd = in[0];
  int null = -1;
  if (options.nullStdin) {
    null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    stdinFd = null;
  }
  if (options.closeStdin) stdinFd = -2;
  // O_NONBLOCK belongs to the open pipe, so the child's end must carry it.
  if (options.nonBlockingStdout) fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  if (options.nonBlockingStdin) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
  pid_ = spawn(argv, environment(options.env), stdinFd, options.closeStdout ? -2 : out[1],
               options.closeStderr ? -2 : err[1]);
  if (null != -1) close(null);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Tool::~Tool() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void Tool::pump(std::chrono::milliseconds timeout) {
  double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
  do {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return;
    char chunk[65536];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  } while (buffer_.find('\n') == std::string::npos);
}

std::optional<std::string> Tool::readLine(std::chrono::milliseconds timeout) {
  double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
  for (;;) {
    std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      logLine(line);
      return line;
    }
    if (ended_ || monotonicNow() >= deadline) return std::nullopt;
    pump(std::chrono::milliseconds(remainingMs(deadline)));
  }
}

std::vector<std::string> Tool::readUntilEnd(std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
  while (auto line = readLine(std::chrono::milliseconds(remainingMs(deadline)))) {
    lines.push_back(*line);
  }
  return lines;
}

void Tool::writeStdin(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Tool::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Tool::closeStdoutReader() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  ended_ = true;
}

std::string Tool::readStderr(std::chrono::milliseconds timeout) {
  std::string text;
  double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
  for (;;) {
    pollfd p{err_, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return text;
    char chunk[4096];
    ssize_t n = read(err_, chunk, sizeof chunk);
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> Tool::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  double deadline = monotonicNow() + static_cast<double>(timeout.count()) / 1000;
  for (;;) {
    int status = 0;
    rusage usage{};
    pid_t got = wait4(pid_, &status, WNOHANG, &usage);
    if (got == pid_) {
      reaped_ = true;
      auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
      };
      cpuSeconds_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
      peakMemoryKb_ = usage.ru_maxrss;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (monotonicNow() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);  // polling a child's exit, not timing the tool
  }
}

}  // namespace e2e
