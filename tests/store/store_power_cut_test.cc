// The store across power cuts. Every file call of the store goes through the
// real write sequence (PrimitiveFileSystem) to a recording disk
// (power_cut_disk.h, which says what it assumes of a disk). The record is
// replayed call by call; after each call, every content a power cut could
// leave at each store file must load, and every name must hold the value of
// its last acknowledged put (one that has returned) or, while a put or a
// group-committed batch of puts is in flight, either all of the batch's old
// values or all of its new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/file_system.h"
#include "power_cut_disk.h"
#include "store/local_store.h"
#include "store/store_file.h"
#include "store_test_util.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::DiskCall;
using test::DiskModel;
using test::RecordingDisk;

const char kPackage[] = "com.example.app";
const char kDataDir[] = "/data/data/com.example.app";
// Writes shorter than a store file, so that a file is several write calls.
constexpr size_t kWriteChunk = 200;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A put, or a batch of puts that went to disk together, as the test saw it:
// its entries ("" removes) and the number of disk calls made when it began
// and when it returned. It is in flight while the disk has seen from begin
// to before ack calls, and acknowledged from ack on.
struct Promise {
  Entries entries;
  size_t begin;
  size_t ack;
};

// What a replay found.
struct Summary {
  size_t powerCuts = 0;
  size_t contents = 0;  // file contents loaded and checked
  size_t violationCount = 0;
  size_t writingPromises = 0;           // promises that made disk calls
  std::vector<std::string> violations;  // the first few
  // Per promise: contents seen with the old values and with the new ones
  // while it was in flight.
  std::map<size_t, size_t> oldSeen, newSeen;
};

std::string shown(const std::string& value) {
  if (value.empty()) return "<absent>";
  return "\"" + (value.size() > 24 ? value.substr(0, 24) + "..." : value) + "\"";
}

// A store over the recording disk, with what its puts promised. The data
// directory exists durably at the start; nothing else does.
// Threads: put, promise and store() may be called from several threads at
// once (mutex_ guards the promises and resets); restart and replay only
// while no put runs.
class PowerCutRig {
 public:
  PowerCutRig() : disk_(initialDisk(), kWriteChunk), host_(kPackage, kDataDir) { start(); }

  RecordingDisk& disk() { return disk_; }
  LocalStore& store() { return *store_; }

  // A new process over the same disk: a crash without a power cut.
  void restart() {
    store_.reset();
    fs_.reset();
    start();
  }

  void put(const std::string& name, const std::string& value) {
    const size_t begin = disk_.callCount();
    EXPECT_TRUE(store_->put(name, value)) << name;
    promise({{name, value}}, begin, disk_.callCount());
  }

  // Notes a promise; returns its index.
  size_t promise(const Entries& entries, size_t begin, size_t ack) RISK_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    promises_.push_back(Promise{entries, begin, ack});
    return promises_.size() - 1;
  }

  // Someone else removed the directory of store file `file`, and the removal
  // reached the disk: the values that file held are gone with it.
  void removeDirectoryOf(int file) RISK_EXCLUDES(mutex_) {
    std::string path = pathOf(file);
    path.resize(path.rfind('/'));
    MutexLock lock(mutex_);
    resets_.emplace_back(disk_.callCount(), file);
    ASSERT_TRUE(disk_.removeDurably(path));
  }

  Summary replay() const RISK_EXCLUDES(mutex_) {
    std::vector<Promise> promises;
    std::vector<std::pair<size_t, int>> resets;
    {
      MutexLock lock(mutex_);
      promises = promises_;
      resets = resets_;
    }
    Summary summary;
    for (const Promise& p : promises) {
      if (p.begin < p.ack) ++summary.writingPromises;
    }
    const std::vector<DiskCall> calls = disk_.calls();
    DiskModel model = disk_.initial();
    for (size_t n = 0;; ++n) {
      checkPowerCut(model, n, n == 0 ? "the start" : test::describe(calls[n - 1]), promises, resets,
                    &summary);
      if (n == calls.size()) break;
      EXPECT_EQ(model.apply(calls[n]), calls[n].result)
          << "replay differs at " << test::describe(calls[n]);
    }
    return summary;
  }

  static std::string pathOf(int file) {
    return file == 0 ? test::file1Path(kDataDir) : test::file2Path(kDataDir);
  }

 private:
  static DiskModel initialDisk() {
    DiskModel model;
    model.seedDirectory(kDataDir);
    return model;
  }

  void start() {
    fs_.reset(new PrimitiveFileSystem(disk_));
    store_.reset(new LocalStore(host_, *fs_));
  }

  // The checks of a power cut after the first n calls.
  void checkPowerCut(const DiskModel& model, size_t n, const std::string& after,
                     const std::vector<Promise>& promises,
                     const std::vector<std::pair<size_t, int>>& resets, Summary* summary) const {
    ++summary->powerCuts;
    std::set<std::string> names;
    for (const Promise& p : promises) {
      for (const auto& entry : p.entries) names.insert(entry.first);
    }
    const std::vector<StoreFile> files = storeFileTable();
    for (int f = 0; f < 2; ++f) {
      // The acknowledged values, in the order they were acknowledged; a
      // removal of the file's directory (the call at `at`) clears them.
      std::map<std::string, std::string> acked;
      std::vector<std::pair<size_t, const Promise*>> events;
      for (const Promise& p : promises) {
        if (p.ack <= n) events.emplace_back(p.ack, &p);
      }
      for (const auto& reset : resets) {
        if (reset.second == f && reset.first < n) events.emplace_back(reset.first + 1, nullptr);
      }
      std::stable_sort(events.begin(), events.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& event : events) {
        if (event.second == nullptr) {
          acked.clear();
        } else {
          for (const auto& entry : event.second->entries) acked[entry.first] = entry.second;
        }
      }
      std::vector<size_t> inFlight;
      std::set<std::string> inFlightNames;
      for (size_t i = 0; i < promises.size(); ++i) {
        if (promises[i].begin <= n && n < promises[i].ack) {
          inFlight.push_back(i);
          for (const auto& entry : promises[i].entries) inFlightNames.insert(entry.first);
        }
      }

      const std::string path = pathOf(f);
      const DiskModel::PowerCutContents cut = model.powerCutContents(path);
      std::vector<const std::string*> contents;
      const std::string missing;
      if (cut.mayBeMissing) contents.push_back(&missing);
      for (const std::string& content : cut.contents) contents.push_back(&content);
      for (const std::string* content : contents) {
        ++summary->contents;
        std::vector<std::string> problems;
        std::map<std::string, std::string> values;
        StoreDocument doc;
        if (content != &missing &&
            !loadStoreDocument(*content, files[f].cipher, files[f].key, &doc)) {
          problems.push_back("does not load (" + std::to_string(content->size()) + " bytes)");
        }
        auto package = doc.find(kPackage);
        if (package != doc.end()) {
          for (const std::string& name : names) {
            const JsonValue* member = package->second.find(name);
            if (member != nullptr && member->isString()) values[name] = jsonStringBytes(*member);
          }
        }
        for (const std::string& name : names) {
          if (inFlightNames.count(name) == 0 && values[name] != acked[name]) {
            problems.push_back(name + " holds " + shown(values[name]) + ", acknowledged " +
                               shown(acked[name]));
          }
        }
        for (size_t i : inFlight) {
          bool allOld = true, allNew = true;
          for (const auto& entry : promises[i].entries) {
            if (values[entry.first] != acked[entry.first]) allOld = false;
            if (values[entry.first] != entry.second) allNew = false;
          }
          if (!allOld && !allNew) {
            std::string text = "put in flight is neither all old nor all new:";
            for (const auto& entry : promises[i].entries)
              text += " " + entry.first + "=" + shown(values[entry.first]);
            problems.push_back(text);
          }
          if (allOld && !allNew) ++summary->oldSeen[i];
          if (allNew && !allOld) ++summary->newSeen[i];
        }
        if (problems.empty()) continue;
        ++summary->violationCount;
        if (summary->violations.size() < 6) {
          std::string text = "power cut after call " + std::to_string(n) + " (" + after +
                             "): " + path + (content == &missing ? " missing" : "") + ":";
          for (const std::string& problem : problems) text += "\n    " + problem;
          summary->violations.push_back(text);
        }
      }
    }
  }

  RecordingDisk disk_;
  test::FakeHostBridge host_;
  std::unique_ptr<PrimitiveFileSystem> fs_;
  std::unique_ptr<LocalStore> store_;
  mutable Mutex mutex_;
  std::vector<Promise> promises_ RISK_GUARDED_BY(mutex_);
  std::vector<std::pair<size_t, int>> resets_ RISK_GUARDED_BY(mutex_);  // (call index, file)
};

void expectSurvives(const Summary& summary) {
  EXPECT_EQ(summary.violationCount, 0u);
  for (const std::string& violation : summary.violations) ADD_FAILURE() << violation;
  std::cout << "[ info     ] " << summary.powerCuts << " power cuts, " << summary.contents
            << " file contents checked\n";
}

// The power cuts reach inside every put that wrote: each was seen both with
// its old values and with its new ones.
void expectBothSidesSeen(const Summary& summary) {
  EXPECT_GT(summary.writingPromises, 0u);
  EXPECT_EQ(summary.oldSeen.size(), summary.writingPromises);
  EXPECT_EQ(summary.newSeen.size(), summary.writingPromises);
}

// Sequential puts: each put is its own promise.
TEST(StorePowerCut, EveryAcknowledgedPutSurvives) {
  const std::string longValue(700, 'b');
  struct Scenario {
    const char* what;
    std::function<void(PowerCutRig&)> run;
  };
  const Scenario scenarios[] = {
      {"first puts into a new data directory, updates, a repeat, removals down to an empty "
       "document, a restart",
       [&](PowerCutRig& rig) {
         rig.put("a", "alpha-1");
         rig.put("b", longValue);
         rig.put("a", "alpha-2");
         rig.put("a", "alpha-2");
         rig.put("c", "gamma");
         rig.put("b", "");
         rig.restart();
         rig.put("a", "");
         rig.put("c", "");
         rig.put("a", "alpha-3");
       }},
      {"an earlier process killed after making the store directories and while writing a temporary",
       [](PowerCutRig& rig) {
         for (int f = 0; f < 2; ++f) {
           const std::string path = PowerCutRig::pathOf(f);
           const std::string dir = path.substr(0, path.rfind('/'));
           ASSERT_TRUE(rig.disk().makeDirectory(dir, 0755));
           const std::string temp = dir + "/." + path.substr(dir.size() + 1) + ".tmp." +
                                    std::to_string(RecordingDisk::kDeadProcessId) + ".0";
           const int fd = rig.disk().createExclusive(temp, 0666);
           ASSERT_GE(fd, 0);
           ASSERT_EQ(rig.disk().write(fd, "0123456789abcdef", 16), 16);
         }
         rig.restart();
         rig.put("a", "alpha-1");
         rig.put("a", "alpha-2");
         size_t unlinked = 0;
         for (const DiskCall& call : rig.disk().calls())
           unlinked += call.op == DiskCall::kUnlink && call.result == 1;
         EXPECT_EQ(unlinked, 2u)
             << "the dead writer's temporaries are removed, unsynced, on the way";
       }},
      {"a store directory removed while the process runs",
       [](PowerCutRig& rig) {
         rig.put("a", "alpha-1");
         rig.put("b", "beta-1");
         rig.removeDirectoryOf(0);
         rig.put("a", "alpha-2");
         rig.put("c", "gamma");
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    PowerCutRig rig;
    scenario.run(rig);
    const Summary summary = rig.replay();
    expectSurvives(summary);
    expectBothSidesSeen(summary);
  }
}

// A batch of concurrent puts written as one save of each file: a power cut
// leaves each file with all of the batch or none of it, and a put that has
// returned is never lost.
TEST(StorePowerCut, GroupCommittedBatchIsAllOrNothingPerFile) {
  PowerCutRig rig;
  rig.put("a", "alpha-old");
  rig.put("b", "beta-old");
  rig.put("c", "gamma-old");
  rig.put("d", "delta");
  const Entries batch = {
      {"a", "alpha-new"}, {"b", ""}, {"c", std::string(500, 'c')}, {"e", "epsilon"}, {"d", "delta"},
  };
  const LocalStore::Stats before = rig.store().stats();

  // The first put leads a batch of its own and is held at its first disk
  // call until the others have queued behind it; they form the next batch,
  // which starts once the first put has returned and been noted.
  Mutex mutex;
  std::condition_variable_any changed;
  std::thread::id leaderThread;
  bool leaderWaiting = false;
  bool leaderNoted = false;
  rig.disk().setHook([&] {
    bool holdLeader = false;
    {
      MutexLock lock(mutex);
      if (std::this_thread::get_id() == leaderThread) {
        holdLeader = !leaderWaiting;
        leaderWaiting = true;
        changed.notify_all();
      } else {
        while (!leaderNoted) changed.wait(mutex);
      }
    }
    while (holdLeader && rig.store().stats().queued < 1 + batch.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread leader([&] {
    {
      MutexLock lock(mutex);
      leaderThread = std::this_thread::get_id();
    }
    rig.put("blocker", "held");
    MutexLock lock(mutex);
    leaderNoted = true;
    changed.notify_all();
  });
  {
    MutexLock lock(mutex);
    while (!leaderWaiting) changed.wait(mutex);
  }
  const size_t begin = rig.disk().callCount();
  std::vector<std::thread> writers;
  for (const auto& entry : batch) {
    writers.emplace_back(
        [&rig, &entry] { EXPECT_TRUE(rig.store().put(entry.first, entry.second)); });
  }
  for (std::thread& writer : writers) writer.join();
  leader.join();
  const size_t batchPromise = rig.promise(batch, begin, rig.disk().callCount());
  rig.disk().setHook(nullptr);

  const LocalStore::Stats after = rig.store().stats();
  ASSERT_EQ(after.batches - before.batches, 2u) << "the held put, then one batch of the others";
  ASSERT_EQ(after.batchedPuts - before.batchedPuts, 1 + batch.size() - 1) << "d repeats its value";

  rig.put("f", "phi");  // power cuts after the batch has returned, too
  const Summary summary = rig.replay();
  expectSurvives(summary);
  expectBothSidesSeen(summary);
  EXPECT_GT(summary.oldSeen.count(batchPromise), 0u);
  EXPECT_GT(summary.newSeen.count(batchPromise), 0u);
}

}  // namespace
}  // namespace risk
