// The real file system: plain POSIX calls, retried on EINTR.
//
// writeFileAtomic writes "<dir>/.<name>.tmp.<pid>.<counter>", syncs it,
// renames it over the path and syncs the directory, so that a process killed
// at any moment leaves the old or the new content at the path, never a torn
// one. The temporary name is unique per process and call, so concurrent
// writers (threads or processes) never share a temporary file; the last
// rename wins. A writer killed before its rename leaves its temporary file
// behind: the first write of a path in a process removes the temporaries of
// that path whose writer process no longer exists.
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
#include <set>

#include "base/thread_annotations.h"

namespace risk {
namespace {

constexpr size_t kReadChunk = 1024;

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool syncFd(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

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

// True when the process may still be running (it exists, or it belongs to
// someone else and cannot be signalled).
bool processMayBeAlive(long pid) {
  if (pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Removes "<dir>/.<base>.tmp.<pid>.<n>" files of writers that are gone.
void removeStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = "." + base + ".tmp.";
  const long self = static_cast<long>(::getpid());
  while (struct dirent* entry = ::readdir(d)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + prefix.size(), &end, 10);
    if (errno != 0 || end == name + prefix.size() || *end != '.' || pid == self) continue;
    if (!processMayBeAlive(pid)) ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

class PosixFileSystem final : public FileSystem {
 public:
  bool readFile(const std::string& path, size_t limit, std::string* out) override {
    out->clear();
    int fd = openRetry(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    char chunk[kReadChunk];
    while (out->size() < limit) {
      size_t want = std::min(kReadChunk, limit - out->size());
      ssize_t n = ::read(fd, chunk, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // a read error ends the read
      }
      if (n == 0) break;
      // Grow geometrically but never past the limit, so that the buffer of
      // a hostile file stays within the bound.
      size_t need = out->size() + static_cast<size_t>(n);
      if (need > out->capacity()) {
        size_t grown = std::max(need, out->capacity() * 2);
        out->reserve(std::min(grown, limit));
      }
      out->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
  }

  bool writeFileAtomic(const std::string& path, const std::string& data) override {
    if (path.empty()) return false;
    std::string dir, base;
    splitPath(path, &dir, &base);
    if (base.empty()) return false;
    if (firstWriteOf(path)) removeStaleTemporaries(dir, base);
    static std::atomic<uint32_t> counter{0};
    std::string temp = dir + "/." + base + ".tmp." + std::to_string(static_cast<long>(::getpid())) +
                       "." + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    int fd = openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0666);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data.data(), data.size()) && syncFd(fd);
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
      ::unlink(temp.c_str());
      return false;
    }
    // Make the rename itself durable; the new content is in place already,
    // so a failure here does not fail the write.
    int dirFd = openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
      syncFd(dirFd);
      ::close(dirFd);
    }
    return true;
  }

  bool makeDirectory(const std::string& path, unsigned mode) override {
    if (path.empty()) return false;
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

 private:
  bool firstWriteOf(const std::string& path) RISK_EXCLUDES(writtenMutex_) {
    MutexLock lock(writtenMutex_);
    return written_.insert(path).second;
  }

  Mutex writtenMutex_;
  std::set<std::string> written_ RISK_GUARDED_BY(writtenMutex_);  // paths written by this process
};

}  // namespace

FileSystem& realFileSystem() {
  static PosixFileSystem* fs = new PosixFileSystem();  // never destroyed
  return *fs;
}

}  // namespace risk
