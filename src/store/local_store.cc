#include "store/local_store.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/side_thread.h"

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

// One put in the queue. name and value belong to the caller of put, which
// stays until done. next, done, stored and wake are used under mutex_ only;
// kind is the leader's, which sets it while planning and reads it while
// writing. The leader of the writer's batch sets done and stored.
struct LocalStore::Writer {
  enum Kind {
    kWrite,          // changes the value: files, mirrors, cache
    kRepeatInBatch,  // repeats the value an earlier put of the batch writes
    kRepeatSaved,    // repeats the cached value, which reached both files
    kRepeatUnsaved,  // repeats the cached value, whose file write failed
  };

  Writer(const std::string& name, const std::string& value) : name(name), value(value) {}
  const std::string& name;
  const std::string& value;
  Writer* next = nullptr;
  Kind kind = kWrite;
  bool done = false;
  bool stored = false;
  std::condition_variable_any wake;  // waits on mutex_
};

// The leader's batch: the writers from first to last along Writer::next
// (first is the leader, at the front of the queue). The links between them
// do not change while the batch is written; last->next may (a new arrival),
// so it is read under mutex_ only. Touched by the leader only.
struct LocalStore::Batch {
  Writer* first = nullptr;
  Writer* last = nullptr;
  size_t count = 0;
  size_t writes = 0;               // writers of kind kWrite
  std::vector<std::string> paths;  // one per file of the table; "" = skip
  bool saved = false;              // both store files were saved

  // Calls f(writer) for each writer of kind kWrite, in queue order.
  template <typename F>
  void forEachWrite(F f) const {
    for (Writer* writer = first;; writer = writer->next) {
      if (writer->kind == Writer::kWrite) f(*writer);
      if (writer == last) break;
    }
  }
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
  stats.queued = queued_;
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
    if (back_ != nullptr) {
      back_->next = &self;
    } else {
      front_ = &self;
    }
    back_ = &self;
    ++queued_;
    while (!self.done && front_ != &self) self.wake.wait(mutex_);
    if (self.done) return self.stored;
    planBatch(&batch);
  }
  writeBatch(&batch);
  MutexLock lock(mutex_);
  finishBatch(batch);
  return self.stored;
}

void LocalStore::planBatch(Batch* batch) {
  size_t bytes = 0;
  for (Writer* writer = front_; writer != nullptr; writer = writer->next) {
    const size_t size = writer->name.size() + writer->value.size();
    if (batch->count > 0 && (batch->count == kMaxBatchPuts || bytes + size > kMaxBatchBytes)) break;
    bytes += size;

    // The value the name holds once the earlier puts of the batch are done:
    // that of the batch's latest write of it, else the cached one.
    const Writer* latest = nullptr;
    for (const Writer* earlier = front_; earlier != writer; earlier = earlier->next) {
      if (earlier->kind == Writer::kWrite && earlier->name == writer->name) latest = earlier;
    }
    writer->kind = Writer::kWrite;
    if (latest != nullptr) {
      if (latest->value == writer->value) writer->kind = Writer::kRepeatInBatch;
    } else {
      auto cached = cache_.find(writer->name);
      if (cached != cache_.end() && cached->second == writer->value) {
        writer->kind =
            unsaved_.count(writer->name) != 0 ? Writer::kRepeatUnsaved : Writer::kRepeatSaved;
      }
    }
    if (writer->kind == Writer::kWrite) ++batch->writes;
    if (batch->count == 0) batch->first = writer;
    batch->last = writer;
    ++batch->count;
  }
  if (batch->writes == 0) return;
  try {
    refreshDataDir();
    for (const StoreFile& file : files_) batch->paths.push_back(pathOf(file));
  } catch (...) {  // allocation failure: no file is written, the put fails
    batch->paths.clear();
  }
}

// One store file's part of a batch.
struct LocalStore::FileWork {
  bool used = false;                  // of kind 0, with a known path
  const std::string* kept = nullptr;  // the bytes last saved there, if a document is kept
  bool hit = false;                   // the file holds exactly *kept
  std::string text;                   // otherwise: its bytes, then its text ("" if unreadable)
  size_t doc = 0;                     // index of the document it gets
  std::string bytes;                  // its new content
  bool written = false;
};

// A document a batch edits and saves to one or more files.
struct LocalStore::DocWork {
  std::shared_ptr<StoreDocument> doc;
  bool plain = false;     // objects and strings only: it may be kept
  size_t sizeBefore = 0;  // about how long its text was before the edit
  std::string text;       // its text once edited
};

bool LocalStore::saveFiles(const Batch& batch, const std::string& packageName) {
  const size_t count = std::min(files_.size(), batch.paths.size());
  bool saved = batch.paths.size() == files_.size();
  saved_.resize(files_.size());
  std::vector<FileWork> work(count);
  size_t largest = 0;  // the largest file this process last saved
  for (size_t i = 0; i < count; ++i) {
    if (files_[i].kind != kStoreFileInDataDir) continue;
    if (batch.paths[i].empty()) {  // data directory not known yet
      saved = false;
      continue;
    }
    work[i].used = true;
    if (saved_[i].doc) {
      work[i].kept = &saved_[i].bytes;
      largest = std::max(largest, saved_[i].bytes.size());
    }
  }

  // Runs f(i) for every file, the last one beside the others when beside is
  // set. Each f(i) touches work[i] (and what it only reads) alone.
  auto forEachFile = [&](bool beside, const std::function<void(size_t)>& f) {
    if (count == 0) return;
    runBeside(
        beside && count > 1,
        [&] {
          for (size_t i = 0; i + 1 < count; ++i) f(i);
        },
        [&] { f(count - 1); });
  };

  // 1. Each file: the kept document when the file holds the kept bytes,
  // else its bytes, then (1b) their document text.
  forEachFile(largest >= kSideThreadBytes, [&](size_t i) {
    FileWork& file = work[i];
    if (!file.used) return;
    if (file.kept != nullptr && fs_.fileHolds(batch.paths[i], kStoreReadLimit, *file.kept)) {
      file.hit = true;
      return;
    }
    if (!fs_.readFile(batch.paths[i], kStoreReadLimit, &file.text)) file.text.clear();
  });
  size_t largestRead = 0;
  for (const FileWork& file : work) largestRead = std::max(largestRead, file.text.size());
  forEachFile(largestRead >= kSideThreadBytes, [&](size_t i) {
    FileWork& file = work[i];
    if (!file.used || file.hit) return;
    std::string bytes;
    bytes.swap(file.text);
    decodeStoreText(std::move(bytes), files_[i].cipher, files_[i].key, &file.text);
  });

  // 2. The documents: a kept one once however many files hold it; the text
  // of the others parsed once per distinct text.
  std::vector<DocWork> docs;
  docs.reserve(count);
  std::vector<size_t> firstFileOf;  // per document: the file it was found in
  for (size_t i = 0; i < count; ++i) {
    FileWork& file = work[i];
    if (!file.used) continue;
    if (!file.hit) saved_[i] = SavedFile();  // no longer true of the file
    file.doc = docs.size();
    for (size_t j = 0; j < i; ++j) {
      const FileWork& earlier = work[j];
      if (!earlier.used || earlier.hit != file.hit) continue;
      if (file.hit ? saved_[j].doc == saved_[i].doc : earlier.text == file.text) {
        file.doc = earlier.doc;
        break;
      }
    }
    if (file.doc < docs.size()) continue;
    docs.emplace_back();
    firstFileOf.push_back(i);
    if (file.hit) {
      docs.back().doc = saved_[i].doc;
      docs.back().plain = true;
      docs.back().sizeBefore = saved_[i].bytes.size();
    }
  }
  for (size_t d = 0; d < docs.size(); ++d) {
    DocWork& doc = docs[d];
    if (doc.doc) continue;
    doc.doc = std::make_shared<StoreDocument>();
    doc.sizeBefore = work[firstFileOf[d]].text.size();
    parseStoreText(std::move(work[firstFileOf[d]].text), doc.doc.get());
    doc.plain = isPlainStoreDocument(*doc.doc);
  }
  for (FileWork& file : work) std::string().swap(file.text);

  // 3. Each document edited and written out as text once, with room made
  // for about its old text and the batch's entries.
  size_t batchBytes = 0;
  batch.forEachWrite(
      [&](const Writer& writer) { batchBytes += writer.name.size() + writer.value.size() + 8; });
  size_t textBytes = 0;
  for (DocWork& doc : docs) {
    batch.forEachWrite([&](const Writer& writer) {
      setStoreEntry(doc.doc.get(), packageName, writer.name, writer.value);
    });
    doc.text = storeDocumentTextOf(doc.doc.get(), doc.sizeBefore + batchBytes);
    textBytes = std::max(textBytes, doc.text.size());
  }

  // 4. Each file's bytes, saved in table order; the last file's bytes are
  // made beside the others' (which are saved as soon as they are made).
  auto encode = [&](size_t i) {
    FileWork& file = work[i];
    if (!file.used) return;
    file.bytes = encodeStoreText(docs[file.doc].text, files_[i].cipher, files_[i].key);
  };
  auto save = [&](size_t i) {
    FileWork& file = work[i];
    if (!file.used) return;
    file.written = saveStoreBytes(fs_, batch.paths[i], file.bytes);
    if (!file.written) saved = false;
  };
  forEachFile(textBytes >= kSideThreadBytes, [&](size_t i) {
    encode(i);
    if (i + 1 < count) save(i);
  });
  if (count > 0) save(count - 1);

  // 5. What is kept for the next batch.
  for (size_t i = 0; i < count; ++i) {
    FileWork& file = work[i];
    if (file.used && file.written && docs[file.doc].plain && !docs[file.doc].text.empty() &&
        file.bytes.size() <= kMaxKeptFileBytes) {
      saved_[i].bytes = std::move(file.bytes);
      saved_[i].doc = docs[file.doc].doc;
    } else {
      saved_[i] = SavedFile();
    }
  }
  return saved;
}

void LocalStore::writeBatch(Batch* batch) {
  if (batch->writes == 0) return;
  MutexLock saving(savedMutex_);
  try {
    const std::string packageName = host_.packageName();
    batch->saved = saveFiles(*batch, packageName);

    std::unique_ptr<HostScope> scope = host_.attach();  // one attachment for the whole batch
    batch->forEachWrite([&](const Writer& writer) {
      for (const HostMirror& mirror : mirrors_) {
        const std::string key = mirrorKeyText(mirror, packageName, writer.name);
        if (!writer.value.empty()) {
          host_.mirrorPut(mirror.index, key, mirrorValueText(mirror, writer.value));
        } else {
          host_.mirrorRemove(mirror.index, key);
        }
      }
    });
  } catch (...) {  // allocation failure: whatever was not done stays undone
    batch->saved = false;
    // A kept document may be half edited: drop them all.
    for (SavedFile& file : saved_) file = SavedFile();
  }
}

void LocalStore::finishBatch(const Batch& batch) {
  if (batch.writes > 0) {
    ++stats_.batches;
    stats_.batchedPuts += batch.writes;
  }
  stats_.skippedPuts += batch.count - batch.writes;
  for (Writer* writer = batch.first;; writer = writer->next) {
    switch (writer->kind) {
      case Writer::kWrite:
        writer->stored = batch.saved;
        try {
          cache_[writer->name] = writer->value;
          if (batch.saved) {
            unsaved_.erase(writer->name);
          } else {
            unsaved_.insert(writer->name);
          }
        } catch (...) {  // allocation failure: the name stays uncached
          cache_.erase(writer->name);
          writer->stored = false;
        }
        break;
      case Writer::kRepeatInBatch:
        writer->stored = batch.saved;
        break;
      case Writer::kRepeatSaved:
        writer->stored = true;
        break;
      case Writer::kRepeatUnsaved:
        writer->stored = false;
        break;
    }
    writer->done = true;
    if (writer == batch.last) break;
  }
  // The batch is the front of the queue: unlink it, wake its puts (not the
  // leader, which is running), and wake the next leader.
  front_ = batch.last->next;
  if (front_ == nullptr) back_ = nullptr;
  queued_ -= batch.count;
  for (Writer* writer = batch.first->next; writer != nullptr && writer != front_;
       writer = writer->next) {
    writer->wake.notify_one();
  }
  if (front_ != nullptr) front_->wake.notify_one();
}

}  // namespace risk
