#include "platform/file_io.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

#include "platform/raw_syscall.h"

namespace risk {

namespace {
// The kernel's O_LARGEFILE on x86. The system library may define the flag
// as 0 where it is implicit, but the kernel interface of a 32-bit process
// needs the bit itself (a 64-bit kernel sets it anyway for 64-bit callers).
constexpr int kLargeFile = 0100000;
#ifdef O_TMPFILE
constexpr int kTmpFile = O_TMPFILE;
#else
constexpr int kTmpFile = 0;
#endif

// One read never asks for more than fits the int results of this file.
size_t capLength(size_t length) { return length > INT_MAX ? INT_MAX : length; }
}  // namespace

int openFile(const char* path, int flags, unsigned mode) {
  bool needsMode = (flags & O_CREAT) != 0 || (kTmpFile != 0 && (flags & kTmpFile) == kTmpFile);
  return static_cast<int>(sys::openat(AT_FDCWD, path, flags | kLargeFile, needsMode ? mode : 0));
}

int closeFile(int fd) {
  if (sys::close(fd) == 0) return 0;
  return errno == EINTR ? 0 : -1;
}

int readFileOnce(const char* path, void* buffer, size_t length) {
  int fd = openFile(path, O_RDONLY);
  if (fd < 0) return 0;
  long got = sys::read(fd, buffer, capLength(length));
  int savedErrno = errno;
  closeFile(fd);
  errno = savedErrno;
  return got < 0 ? -1 : static_cast<int>(got);
}

int readFull(int fd, void* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  length = capLength(length);
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    long got = sys::read(fd, out + done, length - done);
    if (got < 0) return -static_cast<int>(done);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int>(done);
}

bool fileExists(const char* path) {
  if (path == nullptr) return false;
  sys::KernelStat record;
  return sys::fstatat64(AT_FDCWD, path, &record, 0) == 0;
}

}  // namespace risk
