#include "checks/injection/process_memory.h"

#include <fcntl.h>

#include <cstring>

#include "platform/file_io.h"
#include "platform/line_reader.h"
#include "platform/raw_syscall.h"
#include "platform/string_util.h"

namespace risk {
namespace injection {
namespace {

constexpr char kDeletedMark[] = " (deleted)";

bool hexField(const char** cursor, uint64_t* out) {
  const char* p = *cursor;
  uint64_t value = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    const int v = hexDigitValue(*p);
    if (v < 0) break;
    if (digits >= 16) return false;
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  if (digits == 0) return false;
  *cursor = p;
  *out = value;
  return true;
}

bool decimalField(const char** cursor, uint64_t* out) {
  const char* p = *cursor;
  uint64_t value = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits >= 20) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (digits == 0) return false;
  *cursor = p;
  *out = value;
  return true;
}

bool skipSpaces(const char** cursor) {
  const char* p = *cursor;
  if (*p != ' ' && *p != '\t') return false;
  while (*p == ' ' || *p == '\t') ++p;
  *cursor = p;
  return true;
}

}  // namespace

bool parseMapsRecord(const char* line, MemoryRegion* out) {
  if (line == nullptr || out == nullptr) return false;
  const char* p = line;
  uint64_t start = 0;
  uint64_t end = 0;
  if (!hexField(&p, &start) || *p++ != '-' || !hexField(&p, &end) || !skipSpaces(&p)) return false;
  if (end < start || end > UINTPTR_MAX) return false;
  // Permissions: four characters.
  for (int i = 0; i < 4; ++i) {
    if (p[i] == '\0') return false;
  }
  MemoryRegion& r = *out;
  r.start = static_cast<uintptr_t>(start);
  r.end = static_cast<uintptr_t>(end);
  r.read = p[0] == 'r';
  r.write = p[1] == 'w';
  r.exec = p[2] == 'x';
  r.shared = p[3] == 's';
  p += 4;
  uint64_t major = 0;
  uint64_t minor = 0;
  if (!skipSpaces(&p) || !hexField(&p, &r.offset) || !skipSpaces(&p) || !hexField(&p, &major) ||
      *p++ != ':' || !hexField(&p, &minor) || !skipSpaces(&p) || !decimalField(&p, &r.inode)) {
    return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  size_t length = std::strlen(p);
  const size_t markLength = sizeof kDeletedMark - 1;
  r.deleted = length >= markLength && std::strcmp(p + length - markLength, kDeletedMark) == 0;
  if (r.deleted) length -= markLength;
  if (length >= kRegionPathSize) length = kRegionPathSize - 1;
  std::memcpy(r.path, p, length);
  r.path[length] = '\0';
  return true;
}

bool isAnonymousRegion(const MemoryRegion& region) {
  if (region.path[0] == '\0') return true;
  if (region.path[0] != '[') return false;
  return std::strcmp(region.path, "[vdso]") != 0 && std::strcmp(region.path, "[vvar]") != 0 &&
         std::strcmp(region.path, "[vsyscall]") != 0 &&
         std::strcmp(region.path, "[vvar_vclock]") != 0;
}

bool isMemoryFileRegion(const MemoryRegion& region) {
  return std::strncmp(region.path, "/memfd:", 7) == 0;
}

bool isFileRegion(const MemoryRegion& region) {
  return region.path[0] == '/' && !isMemoryFileRegion(region);
}

bool forEachMemoryRegion(void* context, RegionVisitor visit) {
  LineReader* reader = lineReaderOpen("/proc/self/maps");
  if (reader == nullptr) return false;
  MemoryRegion region;
  for (char* line = readLine(reader); line != nullptr; line = readLine(reader)) {
    if (!parseMapsRecord(line, &region)) continue;
    if (!visit(context, region)) break;
  }
  lineReaderDestroy(reader);
  return true;
}

bool findMemoryRegion(uintptr_t address, MemoryRegion* out) {
  bool found = false;
  forEachMemoryRegion([&](const MemoryRegion& r) {
    if (address < r.start) return false;  // in address order: past it
    if (address < r.end) {
      *out = r;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

OwnMemoryReader::OwnMemoryReader() : fd_(openFile("/proc/self/mem", O_RDONLY | O_CLOEXEC)) {}

OwnMemoryReader::~OwnMemoryReader() {
  if (fd_ >= 0) closeFile(fd_);
}

bool OwnMemoryReader::read(uintptr_t address, void* out, size_t length) const {
  if (fd_ < 0 || out == nullptr) return false;
  uint8_t* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < length) {
    long n = sys::pread64(fd_, to + done, length - done, static_cast<uint64_t>(address) + done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool OwnMemoryReader::readPointer(uintptr_t address, uintptr_t* out) const {
  return read(address, out, sizeof *out);
}

}  // namespace injection
}  // namespace risk
