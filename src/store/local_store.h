// LocalStore: the encrypted key-value store of the process, written to two
// files under the data directory and to three mirrors in the Java host; a
// read takes the majority. (Declarations the rest of the system relies on.)
//
// Writes are group-committed. Each put joins a first-in, first-out queue of
// writers and waits; the writer at the front is the leader: it takes the
// queued puts behind it (up to kMaxBatchPuts puts and kMaxBatchBytes of
// names and values), applies them in queue order to one load of each store
// file, saves each file once, makes every put's own mirror calls (mirrors
// 1, 2, 3, put by put, in queue order), updates the cache, then wakes the
// puts of its batch and hands the front to the next writer. A put returns
// only after its batch is on disk, so it is as durable as if it had been
// written alone. A put that repeats the value its name already holds (in the
// cache, or after an earlier put of the same batch) writes nothing.
//
// Reads do not queue. A get answers from the cache, or reads the five
// places itself and caches the result only when no put of the name got
// there first; a get running during a batch sees each file whole (before or
// after its atomic replacement), so it returns the old or the new value.
//
// What the store last saved. The leader keeps, per store file, the exact
// bytes it last wrote there and the document they hold. When the next batch
// finds the file holding exactly those bytes (compared byte for byte as the
// file is read; FileSystem::fileHolds), the document is taken from memory:
// the digest check, the deciphering and the parsing would give that very
// document again. Any other content (another process wrote the file, it is
// shorter, longer, changed, missing or unreadable) takes the full load and
// replaces what was kept. Only documents of objects and strings are kept,
// whose text parses back to them exactly, and only files of at most
// kMaxKeptFileBytes (the 32 MiB read limit). Memory kept: each file's last
// bytes (at most 32 MiB each) and the document tree they hold, one tree for
// both files when they hold the same document (a tree takes about 2 to 3
// times its text); what a batch holds at its peak anyway, now also between
// batches. A write that fails, or an allocation failure while a batch is
// written, drops what was kept.
//
// Large documents: above kSideThreadBytes of document text, a batch checks,
// enciphers and digests the last file on a second thread beside the work on
// the others (joined before the batch finishes; done inline when no thread
// can be started); the files are still written one after the other in table
// order, and their bytes are the same either way.
//
// Ownership: the store references the HostBridge and the FileSystem given to
// the constructor (both outlive it) and owns its file table and cache. The
// queue links Writer records that live on the stacks of the waiting puts; it
// allocates nothing, so no allocation failure can leave it half changed (a
// failure while a batch is written counts as a failed save).
// Threads: get and put may be called from any thread. The leader makes the
// file and mirror calls of its whole batch on its own thread, with mutex_
// released; mutex_ is held only to look at or change the members it guards.
// The leader holds savedMutex_ across its batch's file work (there is one
// leader at a time, so it is never waited for); it guards saved_.
// The host's mirror methods must not re-enter the store (a put from inside
// one would wait for its own batch).
#ifndef RISK_STORE_LOCAL_STORE_H_
#define RISK_STORE_LOCAL_STORE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/host_bridge.h"
#include "base/thread_annotations.h"
#include "platform/file_system.h"
#include "store/host_mirror.h"
#include "store/store_file.h"

namespace risk {

class LocalStore {
 public:
  // A leader stops adding puts to its batch at this many puts, or once their
  // names and values would pass this many bytes (it always takes its own).
  static constexpr size_t kMaxBatchPuts = 256;
  static constexpr size_t kMaxBatchBytes = 1 << 20;
  // From this many bytes of document text on, the last store file's work
  // runs on a second thread.
  static constexpr size_t kSideThreadBytes = 256 * 1024;
  // A saved file's bytes and document are kept only up to this file size
  // (what a load would read of it at most).
  static constexpr size_t kMaxKeptFileBytes = kStoreReadLimit;

  // What the store has done since it was built.
  struct Stats {
    uint64_t batches = 0;      // batches that wrote the files or the mirrors
    uint64_t batchedPuts = 0;  // puts those batches wrote
    uint64_t skippedPuts = 0;  // puts that repeated the cached value
    size_t queued = 0;         // puts queued now, the batch being written included
  };

  // host and fs must outlive the store.
  LocalStore(HostBridge& host, FileSystem& fs);
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // The value stored under name, or "".
  std::string get(const std::string& name) RISK_EXCLUDES(mutex_);
  // Stores value under name in all five places; "" removes the entry.
  // Returns once the value is in both files (or their write failed). True
  // when both store files hold it: this put's batch saved both, or the put
  // repeated a cached value whose own write had succeeded. Failures are
  // otherwise silent: the mirrors and the cache take the value regardless.
  bool put(const std::string& name, const std::string& value) RISK_EXCLUDES(mutex_);

  Stats stats() const RISK_EXCLUDES(mutex_);

 private:
  struct Writer;
  struct Batch;
  struct FileWork;
  struct DocWork;

  // What the store last wrote to one store file: its bytes and the document
  // they hold (null: nothing kept, the next batch loads the file).
  struct SavedFile {
    std::string bytes;
    std::shared_ptr<StoreDocument> doc;
  };

  // Full path of a store file; "" while the data directory is unknown.
  std::string pathOf(const StoreFile& file) const RISK_REQUIRES(mutex_);
  void refreshDataDir() RISK_REQUIRES(mutex_);
  // Leader only: takes the batch from the front of the queue and decides
  // which of its puts change anything. Allocates nothing but the paths.
  void planBatch(Batch* batch) RISK_REQUIRES(mutex_);
  // Leader only, without the lock: the file and mirror calls of the batch.
  void writeBatch(Batch* batch) RISK_EXCLUDES(mutex_, savedMutex_);
  // The store files' part of writeBatch; true when every file was saved.
  bool saveFiles(const Batch& batch, const std::string& packageName) RISK_REQUIRES(savedMutex_);
  // Leader only: caches the batch, wakes its puts, hands on the front (the
  // queue part cannot fail).
  void finishBatch(const Batch& batch) RISK_REQUIRES(mutex_);

  HostBridge& host_;
  FileSystem& fs_;
  const std::vector<StoreFile> files_;     // the file table, never changed
  const std::vector<HostMirror> mirrors_;  // mirrors 1..3, never changed
  mutable Mutex mutex_;
  std::map<std::string, std::string> cache_ RISK_GUARDED_BY(mutex_);
  // Names whose cached value came from a put whose file write failed.
  std::set<std::string> unsaved_ RISK_GUARDED_BY(mutex_);
  // Puts in arrival order, linked through Writer::next; the front one
  // leads. Each Writer lives on the stack of its put, which stays until the
  // Writer is done.
  Writer* front_ RISK_GUARDED_BY(mutex_) = nullptr;
  Writer* back_ RISK_GUARDED_BY(mutex_) = nullptr;
  size_t queued_ RISK_GUARDED_BY(mutex_) = 0;
  Stats stats_ RISK_GUARDED_BY(mutex_);
  Mutex savedMutex_;
  // One per file of the table (empty until the first batch).
  std::vector<SavedFile> saved_ RISK_GUARDED_BY(savedMutex_);
  // Taken from the host on first use; kept once non-empty.
  std::string dataDir_ RISK_GUARDED_BY(mutex_);
};

}  // namespace risk

#endif  // RISK_STORE_LOCAL_STORE_H_
