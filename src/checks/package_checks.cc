#include "checks/package_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "checks/check_setup.h"
#include "checks/check_support.h"
#include "events/event_dispatcher.h"
#include "platform/file_io.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace check {

namespace {

constexpr size_t kEndRecordBytes = 22;
constexpr size_t kMaxCommentBytes = 0xFFFF;
constexpr unsigned char kLocalHeader[4] = {'P', 'K', 3, 4};
constexpr unsigned char kEndRecord[4] = {'P', 'K', 5, 6};  // also how an empty archive begins

uint32_t read16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

// Reads exactly length bytes at offset; false otherwise.
bool readAt(int fd, off_t offset, unsigned char* buffer, size_t length) {
  if (lseek(fd, offset, SEEK_SET) != offset) return false;
  return readFull(fd, buffer, length) == static_cast<int>(length);
}

// True when the file of this size ends with a ZIP end record: the last 22
// bytes (no comment, the usual case), else somewhere in the last 64 KiB
// where its comment length reaches the end exactly.
bool endsWithArchive(int fd, off_t size) {
  if (size < static_cast<off_t>(kEndRecordBytes)) return false;
  unsigned char last[kEndRecordBytes];
  if (!readAt(fd, size - static_cast<off_t>(kEndRecordBytes), last, sizeof last)) return false;
  if (std::memcmp(last, kEndRecord, 4) == 0 && read16(last + 20) == 0) return true;
  const size_t window = static_cast<size_t>(size) < kEndRecordBytes + kMaxCommentBytes
                            ? static_cast<size_t>(size)
                            : kEndRecordBytes + kMaxCommentBytes;
  std::unique_ptr<unsigned char[]> tail(new (std::nothrow) unsigned char[window]);
  if (!tail || !readAt(fd, size - static_cast<off_t>(window), tail.get(), window)) return false;
  for (size_t at = window - kEndRecordBytes + 1; at-- > 0;) {
    if (std::memcmp(tail.get() + at, kEndRecord, 4) != 0) continue;
    if (at + kEndRecordBytes + read16(tail.get() + at + 20) == window) return true;
  }
  return false;
}

// The first bytes as text for the message: printable ASCII kept, others hex.
void describeHead(const unsigned char* head, size_t length, char* out, size_t size) {
  size_t used = 0;
  for (size_t i = 0; i < length && used + 5 < size; ++i) {
    if (head[i] >= 0x20 && head[i] < 0x7F) {
      out[used++] = static_cast<char>(head[i]);
    } else {
      used += static_cast<size_t>(std::snprintf(out + used, size - used, "\\x%02x", head[i]));
    }
  }
  out[used] = 0;
}

}  // namespace

bool checkPackageFlaw(const std::string& apkPath) {
  if (apkPath.empty()) return false;
  const int fd = openFile(apkPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[4];
  bool flawed = false;
  if (sys::read(fd, head, sizeof head) == static_cast<long>(sizeof head) &&
      std::memcmp(head, kLocalHeader, sizeof head) != 0 &&
      std::memcmp(head, kEndRecord, sizeof head) != 0) {
    const off_t size = lseek(fd, 0, SEEK_END);
    flawed = size > 0 && endsWithArchive(fd, size);
  }
  closeFile(fd);
  if (!flawed) return false;
  char text[32];
  describeHead(head, sizeof head, text, sizeof text);
  sendEventf(kFlawJanus, kJanusFlaw, "package file begins with \"%s\", not with its archive", text);
  return true;
}

bool checkPackageRemovable(const std::string& apkPath) {
  if (apkPath.empty()) return false;
  const std::string directory = parentPath(apkPath);
  if (directory.empty()) return false;
  sys::KernelStat file;
  sys::KernelStat dir;
  if (sys::fstatat64(AT_FDCWD, apkPath.c_str(), &file, 0) != 0) return false;
  if (sys::fstatat64(AT_FDCWD, directory.c_str(), &dir, 0) != 0) return false;
  if (access(directory.c_str(), W_OK | X_OK) != 0) return false;
  // In a sticky directory only the owner of the file or of the directory
  // may remove it.
  const uid_t self = geteuid();
  if ((dir.mode & S_ISVTX) != 0 && self != 0 && dir.uid != self && file.uid != self) return false;
  sendEventf(kVirtualApp, kVirtualAppNotAllowed, "package file can be removed: %s",
             apkPath.c_str());
  return true;
}

}  // namespace check
}  // namespace risk
