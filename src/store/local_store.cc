#include "store/local_store.h"

#include <cstddef>
#include <memory>

namespace risk {
namespace {

// Mirrors are asked in the order 2, 3, 1 by a read.
constexpr int kMirrorReadOrder[] = {1, 2, 0};

// The most frequent non-empty candidate; a tie goes to the value first in
// byte order; "" without any non-empty candidate.
std::string vote(const std::vector<std::string>& candidates) {
  std::map<std::string, size_t> counts;
  for (const std::string& candidate : candidates) {
    if (!candidate.empty()) ++counts[candidate];
  }
  const std::string* best = nullptr;
  size_t bestCount = 0;
  for (const auto& entry : counts) {  // ascending byte order
    if (entry.second > bestCount) {
      best = &entry.first;
      bestCount = entry.second;
    }
  }
  return best ? *best : std::string();
}

}  // namespace

LocalStore::LocalStore(HostBridge& host, FileSystem& fs)
    : host_(host), fs_(fs), files_(storeFileTable()), mirrors_(hostMirrorTable()) {}

void LocalStore::refreshDataDir() {
  if (dataDir_.empty()) dataDir_ = host_.dataDir();
}

std::string LocalStore::pathOf(const StoreFile& file) {
  if (dataDir_.empty()) return std::string();
  return dataDir_ + "/" + file.relativePath;
}

std::string LocalStore::get(const std::string& name) {
  MutexLock lock(mutex_);
  auto cached = cache_.find(name);
  if (cached != cache_.end()) return cached->second;

  refreshDataDir();
  const std::string packageName = host_.packageName();
  std::vector<std::string> candidates;
  for (const StoreFile& file : files_) {
    if (file.kind != kStoreFileInDataDir) continue;
    StoreDocument doc = readStoreFile(fs_, pathOf(file), file);
    auto package = doc.find(packageName);
    if (package == doc.end() || !package->second.isObject()) continue;
    const JsonValue* entry = package->second.find(name);
    if (entry != nullptr && entry->isString()) candidates.push_back(jsonStringBytes(*entry));
  }
  {
    std::unique_ptr<HostScope> scope = host_.attach();  // one attachment for the three calls
    for (int index : kMirrorReadOrder) {
      const HostMirror& mirror = mirrors_[static_cast<size_t>(index)];
      std::string text;
      if (host_.mirrorGet(mirror.index, mirrorKeyText(mirror, packageName, name), &text)) {
        candidates.push_back(mirrorValueOf(mirror, text));
      }
    }
  }

  std::string result = vote(candidates);
  cache_[name] = result;
  return result;
}

void LocalStore::put(const std::string& name, const std::string& value) {
  MutexLock lock(mutex_);
  auto cached = cache_.find(name);
  if (cached != cache_.end() && cached->second == value) return;

  refreshDataDir();
  const std::string packageName = host_.packageName();
  for (const StoreFile& file : files_) {
    if (file.kind != kStoreFileInDataDir) continue;
    const std::string path = pathOf(file);
    if (path.empty()) continue;  // data directory not known yet
    StoreDocument doc = readStoreFile(fs_, path, file);
    std::map<std::string, JsonValue> package;
    auto found = doc.find(packageName);
    if (found != doc.end()) package = jsonObjectMembers(found->second);
    if (!value.empty()) {
      package[name] = jsonString(value);
    } else {
      package.erase(name);
    }
    if (!package.empty()) {
      doc[packageName] = jsonObjectOf(package);
    } else {
      doc.erase(packageName);
    }
    saveStoreFile(fs_, path, file, doc);
  }
  {
    std::unique_ptr<HostScope> scope = host_.attach();  // one attachment for the three calls
    for (const HostMirror& mirror : mirrors_) {
      const std::string key = mirrorKeyText(mirror, packageName, name);
      if (!value.empty()) {
        host_.mirrorPut(mirror.index, key, mirrorValueText(mirror, value));
      } else {
        host_.mirrorRemove(mirror.index, key);
      }
    }
  }
  cache_[name] = value;
}

}  // namespace risk
