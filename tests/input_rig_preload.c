// Loaded into the rig's Xorg ahead of umockdev's own preload library, it
// mends the two things umockdev gets wrong for evdev devices (Debian 12's
// 0.17.16 and Debian 13's 0.19.1 alike), so that libinput accepts the
// emulated nodes:
//  - libudev reads the udev database from the real /run/udev, where the
//    emulated devices have no entry and so count as never initialised: reads
//    under /run/udev/ go to $UMOCKDEV_DIR/run/udev/ instead, where the rig
//    writes the entries;
//  - fstat() on an emulated node reports the PTY behind it, not the input
//    device libinput opened: a descriptor on one of umockdev's PTYs is
//    reported as the character device that PTY stands for.
// Plain C with no state but the testbed path; every wrapper hands on to the
// next definition (umockdev's, then the C library's).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static const char kUdevRun[] = "/run/udev/";

// The testbed's counterpart of `path` when it lies under /run/udev/, written
// into `buf`; otherwise `path` itself.
static const char* redirect(const char* path, char* buf, size_t size) {
  const char* dir = getenv("UMOCKDEV_DIR");
  if (!path || !dir || strncmp(path, kUdevRun, sizeof kUdevRun - 1) != 0) return path;
  if ((size_t)snprintf(buf, size, "%s%s", dir, path) >= size) return path;
  return buf;
}

static void* next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    fprintf(stderr, "input_rig_preload: no next %s\n", name);
    abort();
  }
  return f;
}

// The device number of the emulated node behind `fd`, when `fd` is one of
// the testbed's PTYs (umockdev lists them in dev/.ptymap/, "_dev_pts_N"
// linked to "MAJOR:MINOR").
static int emulatedDevice(int fd, dev_t* rdev) {
  const char* dir = getenv("UMOCKDEV_DIR");
  if (!dir || fd < 0) return 0;
  char link[64], target[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0 || strncmp(target, "/dev/pts/", 9) != 0) return 0;
  target[n] = '\0';
  char entry[4096];
  int len = snprintf(entry, sizeof entry, "%s/dev/.ptymap/", dir);
  if (len < 0 || (size_t)len >= sizeof entry) return 0;
  for (char* c = target; *c && (size_t)len + 1 < sizeof entry; ++c)
    entry[len++] = *c == '/' ? '_' : *c;
  entry[len] = '\0';
  char number[32];
  n = readlink(entry, number, sizeof number - 1);
  if (n <= 0) return 0;
  number[n] = '\0';
  unsigned major, minor;
  if (sscanf(number, "%u:%u", &major, &minor) != 2) return 0;
  *rdev = makedev(major, minor);
  return 1;
}

static void mendStat(int fd, struct stat* st) {
  dev_t rdev;
  if (emulatedDevice(fd, &rdev)) {
    st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;
    st->st_rdev = rdev;
  }
}

static void mendStatx(int fd, struct statx* st) {
  dev_t rdev;
  if (emulatedDevice(fd, &rdev)) {
    st->stx_mode = (unsigned short)((st->stx_mode & ~S_IFMT) | S_IFCHR);
    st->stx_rdev_major = major(rdev);
    st->stx_rdev_minor = minor(rdev);
  }
}

// open() and friends take a mode only with O_CREAT or O_TMPFILE.
#define MODE_ARG(flags, mode)              \
  mode_t mode = 0;                         \
  if ((flags) & (O_CREAT | __O_TMPFILE)) { \
    va_list ap;                            \
    va_start(ap, flags);                   \
    mode = (mode_t)va_arg(ap, int);        \
    va_end(ap);                            \
  }

int open(const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  static int (*real)(const char*, int, ...);
  if (!real) real = next("open");
  char buf[4096];
  return real(redirect(path, buf, sizeof buf), flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  static int (*real)(const char*, int, ...);
  if (!real) real = next("open64");
  char buf[4096];
  return real(redirect(path, buf, sizeof buf), flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  static int (*real)(int, const char*, int, ...);
  if (!real) real = next("openat");
  char buf[4096];
  return real(dirfd, redirect(path, buf, sizeof buf), flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  static int (*real)(int, const char*, int, ...);
  if (!real) real = next("openat64");
  char buf[4096];
  return real(dirfd, redirect(path, buf, sizeof buf), flags, mode);
}

int __open_2(const char* path, int flags) {
  static int (*real)(const char*, int);
  if (!real) real = next("__open_2");
  char buf[4096];
  return real(redirect(path, buf, sizeof buf), flags);
}

int __open64_2(const char* path, int flags) {
  static int (*real)(const char*, int);
  if (!real) real = next("__open64_2");
  char buf[4096];
  return real(redirect(path, buf, sizeof buf), flags);
}

FILE* fopen(const char* path, const char* mode) {
  static FILE* (*real)(const char*, const char*);
  if (!real) real = next("fopen");
  char buf[4096];
  return real(redirect(path, buf, sizeof buf), mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static FILE* (*real)(const char*, const char*);
  if (!real) real = next("fopen64");
  char buf[4096];
  return real(redirect(path, buf, sizeof buf), mode);
}

int access(const char* path, int how) {
  static int (*real)(const char*, int);
  if (!real) real = next("access");
  char buf[4096];
  return real(redirect(path, buf, sizeof buf), how);
}

int fstat(int fd, struct stat* st) {
  static int (*real)(int, struct stat*);
  if (!real) real = next("fstat");
  int r = real(fd, st);
  if (r == 0) mendStat(fd, st);
  return r;
}

int fstat64(int fd, struct stat64* st) {
  static int (*real)(int, struct stat64*);
  if (!real) real = next("fstat64");
  int r = real(fd, st);
  // On 64-bit Linux struct stat64 is struct stat.
  if (r == 0) mendStat(fd, (struct stat*)st);
  return r;
}

// fstatat(fd, "", st, AT_EMPTY_PATH) is fstat(fd, st) by another name.
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  static int (*real)(int, const char*, struct stat*, int);
  if (!real) real = next("fstatat");
  int r = real(dirfd, path, st, flags);
  if (r == 0 && !*path && (flags & AT_EMPTY_PATH)) mendStat(dirfd, st);
  return r;
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  static int (*real)(int, const char*, struct stat64*, int);
  if (!real) real = next("fstatat64");
  int r = real(dirfd, path, st, flags);
  if (r == 0 && !*path && (flags & AT_EMPTY_PATH)) mendStat(dirfd, (struct stat*)st);
  return r;
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  static int (*real)(int, const char*, int, unsigned, struct statx*);
  if (!real) real = next("statx");
  int r = real(dirfd, path, flags, mask, st);
  if (r == 0 && !*path && (flags & AT_EMPTY_PATH)) mendStatx(dirfd, st);
  return r;
}
