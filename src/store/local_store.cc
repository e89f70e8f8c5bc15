#include "store/local_store.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <utility>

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

struct ByText {
  bool operator()(const std::string* a, const std::string* b) const { return *a < *b; }
};

}  // namespace

// One put waiting in the queue. name and value belong to the caller of put,
// which stays until done. done, stored and wake are used under mutex_ only;
// the leader of the writer's batch sets done and stored.
struct LocalStore::Writer {
  Writer(const std::string& name, const std::string& value) : name(name), value(value) {}
  const std::string& name;
  const std::string& value;
  bool done = false;
  bool stored = false;
  std::condition_variable_any wake;  // waits on mutex_
};

// The leader's batch: the writers it took from the front of the queue and
// what each of them needs. Planned under mutex_, written without it, and
// touched by the leader only.
struct LocalStore::Batch {
  enum Kind {
    kWrite,          // changes the value: files, mirrors, cache
    kRepeatInBatch,  // repeats the value an earlier put of the batch writes
    kRepeatSaved,    // repeats the cached value, which reached both files
    kRepeatUnsaved,  // repeats the cached value, whose file write failed
  };
  std::vector<Writer*> writers;  // queue order; writers[0] is the leader
  std::vector<Kind> kinds;       // one per writer
  size_t writes = 0;             // writers of kind kWrite
  std::vector<std::string> paths;  // one per file of the table; "" = skip
  bool saved = false;              // both store files were saved
};

LocalStore::LocalStore(HostBridge& host, FileSystem& fs)
    : host_(host), fs_(fs), files_(storeFileTable()), mirrors_(hostMirrorTable()) {}

void LocalStore::refreshDataDir() {
  if (dataDir_.empty()) dataDir_ = host_.dataDir();
}

std::string LocalStore::pathOf(const StoreFile& file) const {
  if (dataDir_.empty()) return std::string();
  return dataDir_ + "/" + file.relativePath;
}

LocalStore::Stats LocalStore::stats() const {
  MutexLock lock(mutex_);
  Stats stats = stats_;
  stats.queued = writers_.size();
  return stats;
}

std::string LocalStore::get(const std::string& name) {
  std::vector<std::string> paths;
  {
    MutexLock lock(mutex_);
    auto cached = cache_.find(name);
    if (cached != cache_.end()) return cached->second;
    refreshDataDir();
    for (const StoreFile& file : files_) paths.push_back(pathOf(file));
  }

  const std::string packageName = host_.packageName();
  std::vector<std::string> candidates;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].kind != kStoreFileInDataDir) continue;
    StoreDocument doc = readStoreFile(fs_, paths[i], files_[i]);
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

  // A put that finished while we read is newer than what we read: keep it.
  MutexLock lock(mutex_);
  return cache_.emplace(name, vote(candidates)).first->second;
}

bool LocalStore::put(const std::string& name, const std::string& value) {
  Writer self(name, value);
  Batch batch;
  {
    MutexLock lock(mutex_);
    writers_.push_back(&self);
    while (!self.done && writers_.front() != &self) self.wake.wait(mutex_);
    if (self.done) return self.stored;
    planBatch(&batch);
  }
  writeBatch(&batch);
  MutexLock lock(mutex_);
  finishBatch(batch);
  return self.stored;
}

void LocalStore::planBatch(Batch* batch) {
  // The batch's own latest write of each name, by index into writers.
  std::map<const std::string*, size_t, ByText> latest;
  size_t bytes = 0;
  for (Writer* writer : writers_) {
    const size_t size = writer->name.size() + writer->value.size();
    if (!batch->writers.empty() && bytes + size > kMaxBatchBytes) break;
    bytes += size;

    Batch::Kind kind = Batch::kWrite;
    auto earlier = latest.find(&writer->name);
    if (earlier != latest.end()) {
      if (batch->writers[earlier->second]->value == writer->value) kind = Batch::kRepeatInBatch;
    } else {
      auto cached = cache_.find(writer->name);
      if (cached != cache_.end() && cached->second == writer->value) {
        kind = unsaved_.count(writer->name) != 0 ? Batch::kRepeatUnsaved : Batch::kRepeatSaved;
      }
    }
    if (kind == Batch::kWrite) {
      latest[&writer->name] = batch->writers.size();
      ++batch->writes;
    }
    batch->writers.push_back(writer);
    batch->kinds.push_back(kind);
  }
  if (batch->writes == 0) return;
  refreshDataDir();
  for (const StoreFile& file : files_) batch->paths.push_back(pathOf(file));
}

void LocalStore::writeBatch(Batch* batch) {
  if (batch->writes == 0) return;
  const std::string packageName = host_.packageName();
  bool saved = true;
  for (size_t i = 0; i < files_.size(); ++i) {
    const StoreFile& file = files_[i];
    if (file.kind != kStoreFileInDataDir) continue;
    const std::string& path = batch->paths[i];
    if (path.empty()) {  // data directory not known yet
      saved = false;
      continue;
    }
    StoreDocument doc = readStoreFile(fs_, path, file);
    for (size_t w = 0; w < batch->writers.size(); ++w) {
      if (batch->kinds[w] != Batch::kWrite) continue;
      setStoreEntry(&doc, packageName, batch->writers[w]->name, batch->writers[w]->value);
    }
    if (!saveStoreFile(fs_, path, file, std::move(doc))) saved = false;
  }
  batch->saved = saved;

  std::unique_ptr<HostScope> scope = host_.attach();  // one attachment for the whole batch
  for (size_t w = 0; w < batch->writers.size(); ++w) {
    if (batch->kinds[w] != Batch::kWrite) continue;
    const Writer& writer = *batch->writers[w];
    for (const HostMirror& mirror : mirrors_) {
      const std::string key = mirrorKeyText(mirror, packageName, writer.name);
      if (!writer.value.empty()) {
        host_.mirrorPut(mirror.index, key, mirrorValueText(mirror, writer.value));
      } else {
        host_.mirrorRemove(mirror.index, key);
      }
    }
  }
}

void LocalStore::finishBatch(const Batch& batch) {
  if (batch.writes > 0) {
    ++stats_.batches;
    stats_.batchedPuts += batch.writes;
  }
  stats_.skippedPuts += batch.writers.size() - batch.writes;
  for (size_t w = 0; w < batch.writers.size(); ++w) {
    Writer* writer = batch.writers[w];
    switch (batch.kinds[w]) {
      case Batch::kWrite:
        cache_[writer->name] = writer->value;
        if (batch.saved) {
          unsaved_.erase(writer->name);
        } else {
          unsaved_.insert(writer->name);
        }
        writer->stored = batch.saved;
        break;
      case Batch::kRepeatInBatch:
        writer->stored = batch.saved;
        break;
      case Batch::kRepeatSaved:
        writer->stored = true;
        break;
      case Batch::kRepeatUnsaved:
        writer->stored = false;
        break;
    }
    writer->done = true;
  }
  // The batch is the front of the queue (writers[0], the leader, first).
  for (size_t w = 0; w < batch.writers.size(); ++w) writers_.pop_front();
  for (size_t w = 1; w < batch.writers.size(); ++w) batch.writers[w]->wake.notify_one();
  if (!writers_.empty()) writers_.front()->wake.notify_one();
}

}  // namespace risk
