// The real file system: the atomic-write sequence of PrimitiveFileSystem and
// the POSIX calls it is made of, retried on EINTR.
#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace risk {
namespace {

constexpr size_t kReadChunk = 1024;
// fileHolds reads this much at a time.
constexpr size_t kCompareChunk = 64 * 1024;

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixPrimitives final : public FilePrimitives {
 public:
  int openForReading(const std::string& path) override { return openRetry(path.c_str(), O_RDONLY); }

  long read(int fd, char* buffer, size_t size) override {
    ssize_t n;
    do {
      n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
  }

  int createExclusive(const std::string& path, unsigned mode) override {
    return openRetry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC,
                     static_cast<mode_t>(mode));
  }

  long write(int fd, const char* data, size_t size) override {
    ssize_t n;
    do {
      n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
  }

  bool sync(int fd) override {
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  bool close(int fd) override { return ::close(fd) == 0; }

  int openDirectory(const std::string& path) override {
    return openRetry(path.c_str(), O_RDONLY | O_DIRECTORY);
  }

  bool rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool makeDirectory(const std::string& path, unsigned mode) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

  bool listDirectory(const std::string& path,
                     const std::function<void(const char* name)>& visit) override {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return false;
    while (struct dirent* entry = ::readdir(d)) visit(entry->d_name);
    ::closedir(d);
    return true;
  }

  long processId() override { return static_cast<long>(::getpid()); }

  bool processMayBeAlive(long pid) override {
    if (pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }
};

// Directory and base name of path; the directory is "." without a "/".
void splitPath(const std::string& path, std::string* dir, std::string* base) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

// The directory that holds dir, or "" for "/" and ".".
std::string parentOf(const std::string& dir) {
  if (dir == "/" || dir == ".") return std::string();
  std::string parent, base;
  splitPath(dir, &parent, &base);
  return base.empty() ? std::string() : parent;
}

// Temporary names are unique in the process across PrimitiveFileSystems.
std::atomic<uint32_t> temporaryCounter{0};

}  // namespace

FilePrimitives& realFilePrimitives() {
  static PosixPrimitives* calls = new PosixPrimitives();  // never destroyed
  return *calls;
}

bool PrimitiveFileSystem::readFile(const std::string& path, size_t limit, std::string* out) {
  out->clear();
  int fd = calls_.openForReading(path);
  if (fd < 0) return false;
  char chunk[kReadChunk];
  while (out->size() < limit) {
    size_t want = std::min(kReadChunk, limit - out->size());
    long n = calls_.read(fd, chunk, want);
    if (n <= 0) break;  // end of file, or a read error ends the read
    // Grow geometrically but never past the limit, so that the buffer of
    // a hostile file stays within the bound.
    size_t need = out->size() + static_cast<size_t>(n);
    if (need > out->capacity()) {
      size_t grown = std::max(need, out->capacity() * 2);
      out->reserve(std::min(grown, limit));
    }
    out->append(chunk, static_cast<size_t>(n));
  }
  calls_.close(fd);
  return true;
}

bool FileSystem::fileHolds(const std::string& path, size_t limit, const std::string& bytes) {
  std::string content;
  return readFile(path, limit, &content) && content == bytes;
}

bool PrimitiveFileSystem::fileHolds(const std::string& path, size_t limit,
                                    const std::string& bytes) {
  // readFile's result is the first min(limit, file size) bytes: the file
  // holds bytes when it has exactly bytes.size() of them before its end or
  // the limit, and they are equal.
  if (bytes.size() > limit) return false;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kCompareChunk]);
  if (!chunk) return false;
  int fd = calls_.openForReading(path);
  if (fd < 0) return false;
  size_t matched = 0;
  bool same = true;
  while (matched < limit) {
    // One byte past bytes (within the limit) shows a longer file.
    const size_t want = std::min(kCompareChunk, limit - matched);
    const long n = calls_.read(fd, chunk.get(), want);
    if (n <= 0) break;  // end of file, or a read error ends the read
    const size_t got = static_cast<size_t>(n);
    if (got > bytes.size() - matched ||
        std::memcmp(chunk.get(), bytes.data() + matched, got) != 0) {
      same = false;
      break;
    }
    matched += got;
  }
  calls_.close(fd);
  return same && matched == bytes.size();
}

bool PrimitiveFileSystem::writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    long n = calls_.write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PrimitiveFileSystem::syncDirectory(const std::string& dir) {
  int fd = calls_.openDirectory(dir);
  if (fd < 0) return false;
  bool ok = calls_.sync(fd);
  calls_.close(fd);
  return ok;
}

void PrimitiveFileSystem::removeStaleTemporaries(const std::string& dir, const std::string& base) {
  const std::string prefix = "." + base + ".tmp.";
  const long self = calls_.processId();
  calls_.listDirectory(dir, [&](const char* name) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + prefix.size(), &end, 10);
    if (errno != 0 || end == name + prefix.size() || *end != '.' || pid == self) return;
    if (!calls_.processMayBeAlive(pid)) calls_.unlink(dir + "/" + name);
  });
}

bool PrimitiveFileSystem::writeFileAtomic(const std::string& path, const std::string& data) {
  if (path.empty()) return false;
  std::string dir, base;
  splitPath(path, &dir, &base);
  if (base.empty()) return false;
  if (firstWriteOf(path)) {
    removeStaleTemporaries(dir, base);
    // The directory may come from a process that was killed between its
    // mkdir and the sync that makes the mkdir durable.
    const std::string parent = parentOf(dir);
    if (!parent.empty()) syncDirectory(parent);
  }
  std::string temp = dir + "/." + base + ".tmp." + std::to_string(calls_.processId()) + "." +
                     std::to_string(temporaryCounter.fetch_add(1, std::memory_order_relaxed));
  int fd = calls_.createExclusive(temp, 0666);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data.data(), data.size()) && calls_.sync(fd);
  if (!calls_.close(fd)) ok = false;
  if (ok && !calls_.rename(temp, path)) ok = false;
  if (!ok) {
    calls_.unlink(temp);
    return false;
  }
  // Make the rename itself durable; the new content is in place already,
  // so a failure here does not fail the write.
  syncDirectory(dir);
  return true;
}

bool PrimitiveFileSystem::makeDirectory(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  if (!calls_.makeDirectory(path, mode)) return false;
  // The new entry is durable only once its parent is synced.
  const std::string parent = parentOf(path);
  if (!parent.empty()) syncDirectory(parent);
  return true;
}

bool PrimitiveFileSystem::firstWriteOf(const std::string& path) {
  MutexLock lock(writtenMutex_);
  return written_.insert(path).second;
}

FileSystem& realFileSystem() {
  static PrimitiveFileSystem* fs =
      new PrimitiveFileSystem(realFilePrimitives());  // never destroyed
  return *fs;
}

}  // namespace risk
