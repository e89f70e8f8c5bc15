// LocalStore: the encrypted key-value store of the process, written to two
// files under the data directory and to three mirrors in the Java host; a
// read takes the majority. (Declarations the rest of the system relies on.)
#ifndef RISK_STORE_LOCAL_STORE_H_
#define RISK_STORE_LOCAL_STORE_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_bridge.h"
#include "core/thread_annotations.h"
#include "platform/file_system.h"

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
};

}  // namespace risk

#endif  // RISK_STORE_LOCAL_STORE_H_
