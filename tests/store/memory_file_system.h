// MemoryFileSystem: an in-memory FileSystem for store tests that counts every
// call and can be told to fail reads or writes. A write replaces a file's
// bytes in one step, as an atomic write on disk does.
//
// Thread-safe: mutex_ guards all members. The write hook runs on the writing
// thread before the write, without mutex_ held, so it may block (to hold a
// writer inside its write) or call the accessors.
#ifndef RISK_TESTS_STORE_MEMORY_FILE_SYSTEM_H_
#define RISK_TESTS_STORE_MEMORY_FILE_SYSTEM_H_

#include <algorithm>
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

class MemoryFileSystem : public FileSystem {
 public:
  struct Counts {
    int reads = 0;
    int writes = 0;
    int mkdirs = 0;
  };

  bool readFile(const std::string& path, size_t limit, std::string* out) override {
    MutexLock lock(mutex_);
    ++counts_.reads;
    limits_.push_back(limit);
    out->clear();
    if (failReads_) return false;
    auto found = files_.find(path);
    if (found == files_.end()) return false;
    out->assign(found->second, 0, std::min(limit, found->second.size()));
    return true;
  }

  bool writeFileAtomic(const std::string& path, const std::string& data) override {
    WriteHook hook;
    {
      MutexLock lock(mutex_);
      hook = writeHook_;
    }
    const bool allowed = !hook || hook(path);
    MutexLock lock(mutex_);
    ++counts_.writes;
    log_.push_back("write " + path);
    if (failWrites_ || !allowed) return false;
    files_[path] = data;
    return true;
  }

  bool makeDirectory(const std::string& path, unsigned mode) override {
    MutexLock lock(mutex_);
    ++counts_.mkdirs;
    log_.push_back("mkdir " + path + " " + std::to_string(mode));
    return directories_.insert(path).second;
  }

  // --- test side
  // Called with the path before every write; false fails that write.
  using WriteHook = std::function<bool(const std::string& path)>;
  void setWriteHook(WriteHook hook) {
    MutexLock lock(mutex_);
    writeHook_ = std::move(hook);
  }
  void setFile(const std::string& path, const std::string& data) {
    MutexLock lock(mutex_);
    files_[path] = data;
  }
  void removeFile(const std::string& path) {
    MutexLock lock(mutex_);
    files_.erase(path);
  }
  bool hasFile(const std::string& path) const {
    MutexLock lock(mutex_);
    return files_.count(path) != 0;
  }
  std::string file(const std::string& path) const {
    MutexLock lock(mutex_);
    auto found = files_.find(path);
    return found == files_.end() ? std::string() : found->second;
  }
  size_t fileCount() const {
    MutexLock lock(mutex_);
    return files_.size();
  }
  void failReads(bool on) {
    MutexLock lock(mutex_);
    failReads_ = on;
  }
  void failWrites(bool on) {
    MutexLock lock(mutex_);
    failWrites_ = on;
  }
  Counts counts() const {
    MutexLock lock(mutex_);
    return counts_;
  }
  std::vector<size_t> readLimits() const {
    MutexLock lock(mutex_);
    return limits_;
  }
  // "write <path>" and "mkdir <path> <mode>" in call order.
  std::vector<std::string> log() const {
    MutexLock lock(mutex_);
    return log_;
  }
  void resetCounts() {
    MutexLock lock(mutex_);
    counts_ = Counts();
    limits_.clear();
    log_.clear();
  }

 private:
  mutable Mutex mutex_;
  std::map<std::string, std::string> files_ RISK_GUARDED_BY(mutex_);
  std::set<std::string> directories_ RISK_GUARDED_BY(mutex_);
  bool failReads_ RISK_GUARDED_BY(mutex_) = false;
  bool failWrites_ RISK_GUARDED_BY(mutex_) = false;
  WriteHook writeHook_ RISK_GUARDED_BY(mutex_);
  Counts counts_ RISK_GUARDED_BY(mutex_);
  std::vector<size_t> limits_ RISK_GUARDED_BY(mutex_);
  std::vector<std::string> log_ RISK_GUARDED_BY(mutex_);
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_STORE_MEMORY_FILE_SYSTEM_H_
