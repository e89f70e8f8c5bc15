// A disk for power-cut tests: DiskModel is an in-memory file system that
// keeps, beside what the running process sees, what has been made durable;
// RecordingDisk is a FilePrimitives over a live DiskModel that records every
// call. A test replays the record call by call into a fresh model and asks,
// after each call, every file content a power cut at that moment could leave
// at a path (DiskModel::powerCutContents).
//
// What the model assumes of the disk, the guarantees POSIX gives and
// nothing a particular file system adds:
// - A change to a directory's entries (a file created, renamed over, unlinked,
//   a subdirectory made) is durable once that directory has been synced
//   (openDirectory + sync). Until then each change since the last sync may or
//   may not have reached the disk, independently of the others; a rename is
//   atomic: the target names the old or the new file, never nothing. Syncing
//   a file does not make its name durable.
// - A file's data is durable once that file has been synced. Of the writes
//   since its last sync, the disk holds a prefix in write order cut at any
//   byte, and either the length that prefix gives or the file's whole new
//   length, the bytes not written reading as zeros. powerCutContents
//   enumerates every cut when the unsynced bytes are few (kAllCutsUpTo) and
//   otherwise every cut in the first and last kEdgeCuts bytes and every
//   kCutStride-th byte between (a deterministic sample).
// - Durable data and durable entries stay; a file's data and its entries are
//   independent (a durable name may name a file whose data is not).
// - What the model starts with (made by seedDirectory) is durable.
// Renames within one directory only; sync of a directory handle syncs the
// entries of that directory only.
//
// DiskModel is a plain value, not thread-safe. RecordingDisk is thread-safe:
// mutex_ guards the live model and the record; the hook runs on the calling
// thread before each call, without mutex_ held.
#ifndef RISK_TESTS_STORE_POWER_CUT_DISK_H_
#define RISK_TESTS_STORE_POWER_CUT_DISK_H_

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/file_system.h"

namespace risk {
namespace test {

// One recorded call with what it was given and, for write, the bytes it
// took (a short write records only those).
struct DiskCall {
  enum Op {
    kOpenForReading,
    kRead,
    kCreateExclusive,
    kWrite,
    kSync,
    kClose,
    kOpenDirectory,
    kRename,
    kUnlink,
    kMakeDirectory,
    kListDirectory,
    kRemoveDurably,  // not a primitive: a removal by someone else (RecordingDisk::removeDurably)
  };
  explicit DiskCall(Op op, std::string path = std::string(), std::string path2 = std::string())
      : op(op), path(std::move(path)), path2(std::move(path2)) {}
  Op op;
  std::string path;   // the path, or the source of a rename
  std::string path2;  // the target of a rename
  int fd = -1;
  std::string data;  // the bytes a write took
  size_t size = 0;   // what a read asked for
  long result = 0;   // the call's result (a handle, a count, 1/0 for true/false)
};

std::string describe(const DiskCall& call);

class DiskModel {
 public:
  static constexpr size_t kAllCutsUpTo = 256;
  static constexpr size_t kEdgeCuts = 48;
  static constexpr size_t kCutStride = 13;

  DiskModel();

  // Creates each missing directory of an absolute path, durably.
  void seedDirectory(const std::string& path);
  // Creates or replaces the file at path (its directory must exist), durably.
  void seedFile(const std::string& path, const std::string& content);
  // Removes path (a file or a whole directory) durably, as when someone else
  // removed it and the removal reached the disk.
  bool removeDurably(const std::string& path);

  // Runs call as the running process would see it and returns its result;
  // write takes call.data whole (RecordingDisk shortens it beforehand). Reads
  // fill *readOut when given.
  long apply(const DiskCall& call, std::string* readOut = nullptr);

  // The live content of a file, and whether it exists, as the process sees it.
  bool liveFile(const std::string& path, std::string* content) const;
  // The live entry names of a directory; false when it is not one.
  bool liveEntries(const std::string& path, std::vector<std::string>* names) const;

  // Every content a power cut now could leave at path; "exists" false when the
  // path could be missing. Distinct contents, in byte order.
  struct PowerCutContents {
    bool mayBeMissing = false;
    std::set<std::string> contents;
  };
  PowerCutContents powerCutContents(const std::string& path) const;

 private:
  // A change to one entry name of a directory since its last sync.
  // A rename is two changes, one per name; each name's part is atomic.
  struct EntryChange {
    enum Kind { kLink, kUnlink };
    Kind kind;
    std::string name;
    int node;
  };
  struct Write {
    size_t offset;
    std::string bytes;
  };
  struct Node {
    bool directory = false;
    // Directories: live entries, those at the last sync, and the changes since.
    std::map<std::string, int> entries;
    std::map<std::string, int> durableEntries;
    std::vector<EntryChange> pending;
    // Files: live content, that at the last sync, and the writes since.
    std::string content;
    std::string durable;
    std::vector<Write> writes;
  };
  struct Handle {
    int node;
    size_t offset;
    bool forWriting;
  };

  // The live node at path (-1 when missing); *parent and *name for the last
  // component when given.
  int resolve(const std::string& path, int* parent = nullptr, std::string* name = nullptr) const;
  int newNode(bool directory);
  int newHandle(int node, bool forWriting);
  // The nodes (-1 = none) that name may denote in directory dir after a power cut.
  std::set<int> durableChoices(int dir, const std::string& name) const;
  std::set<std::string> fileContents(const Node& file) const;

  std::vector<Node> nodes_;  // node 0 is "/"
  std::map<int, Handle> handles_;
  int nextHandle_ = 3;
};

class RecordingDisk final : public FilePrimitives {
 public:
  // Every write takes at most writeChunk bytes, so that a long write is
  // several calls.
  explicit RecordingDisk(const DiskModel& initial, size_t writeChunk = 4096);

  int openForReading(const std::string& path) override;
  long read(int fd, char* buffer, size_t size) override;
  int createExclusive(const std::string& path, unsigned mode) override;
  long write(int fd, const char* data, size_t size) override;
  bool sync(int fd) override;
  bool close(int fd) override;
  int openDirectory(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool unlink(const std::string& path) override;
  bool makeDirectory(const std::string& path, unsigned mode) override;
  bool listDirectory(const std::string& path,
                     const std::function<void(const char* name)>& visit) override;
  long processId() override { return kProcessId; }
  bool processMayBeAlive(long pid) override { return pid != kDeadProcessId; }

  static constexpr long kProcessId = 4242;
  static constexpr long kDeadProcessId = 4141;

  // Records a removal of path by someone else that reached the disk.
  bool removeDurably(const std::string& path);

  // Runs before every call, on the calling thread.
  void setHook(std::function<void()> hook) RISK_EXCLUDES(mutex_);
  // The calls so far, and their number.
  std::vector<DiskCall> calls() const RISK_EXCLUDES(mutex_);
  size_t callCount() const RISK_EXCLUDES(mutex_);
  const DiskModel& initial() const { return initial_; }

 private:
  long record(DiskCall call, std::string* readOut = nullptr) RISK_EXCLUDES(mutex_);

  const DiskModel initial_;
  const size_t writeChunk_;
  mutable Mutex mutex_;
  DiskModel live_ RISK_GUARDED_BY(mutex_);
  std::vector<DiskCall> calls_ RISK_GUARDED_BY(mutex_);
  std::function<void()> hook_ RISK_GUARDED_BY(mutex_);
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_STORE_POWER_CUT_DISK_H_
