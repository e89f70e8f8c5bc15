// MemoryFileSystem: an in-memory FileSystem for store tests that counts every
// call and can be told to fail reads or writes.
//
// Thread-safe: one mutex guards all members.
#ifndef RISK_TESTS_STORE_MEMORY_FILE_SYSTEM_H_
#define RISK_TESTS_STORE_MEMORY_FILE_SYSTEM_H_

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.writes;
    log_.push_back("write " + path);
    if (failWrites_) return false;
    files_[path] = data;
    return true;
  }

  bool makeDirectory(const std::string& path, unsigned mode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.mkdirs;
    log_.push_back("mkdir " + path + " " + std::to_string(mode));
    return directories_.insert(path).second;
  }

  // --- test side
  void setFile(const std::string& path, const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = data;
  }
  void removeFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(path);
  }
  bool hasFile(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.count(path) != 0;
  }
  std::string file(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(path);
    return found == files_.end() ? std::string() : found->second;
  }
  size_t fileCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.size();
  }
  void failReads(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    failReads_ = on;
  }
  void failWrites(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWrites_ = on;
  }
  Counts counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }
  std::vector<size_t> readLimits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return limits_;
  }
  // "write <path>" and "mkdir <path> <mode>" in call order.
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  void resetCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_ = Counts();
    limits_.clear();
    log_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> directories_;
  bool failReads_ = false;
  bool failWrites_ = false;
  Counts counts_;
  std::vector<size_t> limits_;
  std::vector<std::string> log_;
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_STORE_MEMORY_FILE_SYSTEM_H_
