// LocalStore: the encrypted key-value store of the process, written to two
// files under the data directory and to three mirrors in the Java host; a
// read takes the majority. (Declarations the rest of the system relies on.)
//
// Ownership: the store references the HostBridge and the FileSystem given to
// the constructor (both outlive it) and owns its file table and cache.
// Locking: mutex_ guards cache_ and dataDir_ and is held for a whole get or
// put, file input/output and host calls included. It is not recursive: the
// host's mirror methods must not re-enter the store.
#ifndef RISK_STORE_LOCAL_STORE_H_
#define RISK_STORE_LOCAL_STORE_H_

#include <map>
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
  // host and fs must outlive the store.
  LocalStore(HostBridge& host, FileSystem& fs);
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // The value stored under name, or "".
  std::string get(const std::string& name);
  // Stores value under name in all five places; "" removes the entry.
  void put(const std::string& name, const std::string& value);

 private:
  // Full path of a store file; "" while the data directory is unknown.
  std::string pathOf(const StoreFile& file) RISK_REQUIRES(mutex_);
  void refreshDataDir() RISK_REQUIRES(mutex_);

  HostBridge& host_;
  FileSystem& fs_;
  const std::vector<StoreFile> files_;     // the file table, never changed
  const std::vector<HostMirror> mirrors_;  // mirrors 1..3, never changed
  Mutex mutex_;
  std::map<std::string, std::string> cache_ RISK_GUARDED_BY(mutex_);
  // Taken from the host on first use; kept once non-empty.
  std::string dataDir_ RISK_GUARDED_BY(mutex_);
};

}  // namespace risk

#endif  // RISK_STORE_LOCAL_STORE_H_
