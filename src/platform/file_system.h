// FileSystem: the narrow file interface of the store and the collectors, so
// that they can be tested against fakes and injected faults.
//
// The real FileSystem is PrimitiveFileSystem over the process's system calls.
// It is built from FilePrimitives, one virtual per system call, so that a
// test can run the very sequence of calls a write makes against a recording
// disk and ask what a power cut after any of those calls could leave.
#ifndef RISK_PLATFORM_FILE_SYSTEM_H_
#define RISK_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "base/thread_annotations.h"

namespace risk {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Reads at most limit bytes of path into *out (replacing it). False when the
  // file cannot be opened; a read error ends the read.
  virtual bool readFile(const std::string& path, size_t limit, std::string* out) = 0;
  // True exactly when readFile(path, limit, &x) would return true with x
  // equal to bytes. This one reads the file with readFile and compares; a
  // file system may compare as it reads, without holding the whole file.
  virtual bool fileHolds(const std::string& path, size_t limit, const std::string& bytes);
  // Replaces path with data so that a crash or a power cut at any moment
  // leaves the old or the new content, and the new content once this has
  // returned true. False on any failure (path then keeps its old content).
  virtual bool writeFileAtomic(const std::string& path, const std::string& data) = 0;
  // mkdir of one level; failure is ignored by callers.
  virtual bool makeDirectory(const std::string& path, unsigned mode) = 0;
};

// The system calls a PrimitiveFileSystem is made of. Handles are
// non-negative; -1 is failure. The real ones retry on EINTR.
class FilePrimitives {
 public:
  virtual ~FilePrimitives() = default;
  virtual int openForReading(const std::string& path) = 0;
  // Reads up to size bytes at the handle's position: the count, 0 at end of
  // file, -1 on error.
  virtual long read(int fd, char* buffer, size_t size) = 0;
  // Creates path for writing; fails when it exists.
  virtual int createExclusive(const std::string& path, unsigned mode) = 0;
  // Writes up to size bytes at the handle's position: the count (possibly
  // short), -1 on error.
  virtual long write(int fd, const char* data, size_t size) = 0;
  // fsync of a file or of a directory opened with openDirectory.
  virtual bool sync(int fd) = 0;
  virtual bool close(int fd) = 0;
  virtual int openDirectory(const std::string& path) = 0;
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  virtual bool unlink(const std::string& path) = 0;
  virtual bool makeDirectory(const std::string& path, unsigned mode) = 0;
  // Calls visit with each entry name of the directory; false when it cannot
  // be opened.
  virtual bool listDirectory(const std::string& path,
                             const std::function<void(const char* name)>& visit) = 0;
  virtual long processId() = 0;
  // True when the process may still be running (it exists, or it belongs to
  // someone else and cannot be signalled).
  virtual bool processMayBeAlive(long pid) = 0;
};

// The system calls of this process.
FilePrimitives& realFilePrimitives();

// A FileSystem made of FilePrimitives (which must outlive it).
//
// writeFileAtomic writes "<dir>/.<name>.tmp.<pid>.<counter>", syncs it,
// renames it over the path and syncs the directory, so that neither a killed
// process nor a power cut leaves a torn file at the path, and a write that
// returned true survives a power cut. The temporary name is unique per
// process and call, so concurrent writers (threads or processes) never share
// a temporary file; the last rename wins. A writer killed before its rename
// leaves its temporary file behind: the first write of a path by this object
// removes the temporaries of that path whose writer process no longer
// exists, and syncs the parent of the path's directory, whose entry an
// earlier process may have created and not made durable. makeDirectory syncs
// the parent of a directory it created.
//
// Thread-safe: writtenMutex_ guards written_; everything else is calls.
class PrimitiveFileSystem final : public FileSystem {
 public:
  explicit PrimitiveFileSystem(FilePrimitives& calls) : calls_(calls) {}
  PrimitiveFileSystem(const PrimitiveFileSystem&) = delete;
  PrimitiveFileSystem& operator=(const PrimitiveFileSystem&) = delete;

  bool readFile(const std::string& path, size_t limit, std::string* out) override;
  // Compares chunk by chunk as it reads (one 64 KiB buffer on the heap),
  // and stops at the first difference.
  bool fileHolds(const std::string& path, size_t limit, const std::string& bytes) override;
  bool writeFileAtomic(const std::string& path, const std::string& data) override;
  bool makeDirectory(const std::string& path, unsigned mode) override;

 private:
  bool writeAll(int fd, const char* data, size_t size);
  // open + fsync + close of a directory; false on any failure.
  bool syncDirectory(const std::string& dir);
  // Removes "<dir>/.<base>.tmp.<pid>.<n>" files of writers that are gone.
  void removeStaleTemporaries(const std::string& dir, const std::string& base);
  bool firstWriteOf(const std::string& path) RISK_EXCLUDES(writtenMutex_);

  FilePrimitives& calls_;
  Mutex writtenMutex_;
  std::set<std::string> written_
      RISK_GUARDED_BY(writtenMutex_);  // paths written through this object
};

// The real file system of the process: a PrimitiveFileSystem over
// realFilePrimitives().
FileSystem& realFileSystem();

}  // namespace risk

#endif  // RISK_PLATFORM_FILE_SYSTEM_H_
