// The input rig's umockdev testbed, in a process of its own: umockdev
// answers the devices' ioctls from a worker thread of its library, and that
// thread stays out of the (sanitized) test binaries this way. Built plain,
// like the preload library.
//
// Talks over the SOCK_SEQPACKET socket on descriptor 3, one message a
// request:
//   at start it sends    "root DIR"         the testbed's root ($UMOCKDEV_DIR)
//   "add NODE SYSFS IOCTL" adds the device described in the file SYSFS
//                          (umockdev's text format) with the ioctl answers
//                          in IOCTL, and answers "ok PTY" with the test's end
//                          of the device's PTY attached, or "error WHY"
// It ends, removing the testbed and the rig's directory given as its
// argument (unless TRELK_RIG_KEEP is set), when the socket closes or on
// SIGTERM, which it gets when the test dies.
#include <signal.h>
#include <sys/socket.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

constexpr int kSocket = 3;
volatile sig_atomic_t stopping = 0;

void send(const std::string& text, int fd = -1) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  sendmsg(kSocket, &msg, MSG_NOSIGNAL);
}

std::string failure(const char* what, GError* error) {
  std::string text = std::string("error ") + what + ": " + (error ? error->message : "?");
  if (error) g_error_free(error);
  return text;
}

std::string add(UMockdevTestbed* bed, const std::string& node, const std::string& sysfs,
                const std::string& ioctls, int& fd) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_file(bed, sysfs.c_str(), &error)) {
    return failure("umockdev refused the device description", error);
  }
  if (!umockdev_testbed_load_ioctl(bed, node.c_str(), ioctls.c_str(), &error)) {
    return failure("umockdev refused the ioctl answers", error);
  }
  fd = umockdev_testbed_get_dev_fd(bed, node.c_str());
  if (fd < 0) return "error umockdev gave no PTY for " + node;
  char* root = umockdev_testbed_get_root_dir(bed);
  std::string link = std::string(root) + node;
  g_free(root);
  char pty[256];
  ssize_t n = readlink(link.c_str(), pty, sizeof pty - 1);
  if (n <= 0) return "error " + node + " is not linked to its PTY";
  return "ok " + std::string(pty, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  // No SA_RESTART: the signal ends the wait in recv.
  struct sigaction sa {};
  sa.sa_handler = [](int) { stopping = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  UMockdevTestbed* bed = umockdev_testbed_new();
  char* root = umockdev_testbed_get_root_dir(bed);
  send(std::string("root ") + root);
  g_free(root);
  while (!stopping) {
    char buf[8192];
    ssize_t n = recv(kSocket, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::istringstream request(std::string(buf, static_cast<std::size_t>(n)));
    std::string verb, node, sysfs, ioctls;
    request >> verb >> node >> sysfs >> ioctls;
    if (verb != "add") {
      send("error unknown request " + verb);
      continue;
    }
    int fd = -1;
    std::string answer = add(bed, node, sysfs, ioctls, fd);
    send(answer, answer.rfind("ok ", 0) == 0 ? fd : -1);
  }
  g_object_unref(bed);
  if (argc > 1 && !std::getenv("TRELK_RIG_KEEP")) {
    std::error_code ignored;
    std::filesystem::remove_all(argv[1], ignored);
  }
  return 0;
}
