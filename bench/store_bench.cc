// The local store's get (cached and uncached) and put over the real file
// system, against the floor of writing the same bytes to two files: once
// the way the store does it (temporary file, fsync, rename) and once plainly
// in place. Puts run from 1, 4 and 16 threads at once, and so does the
// atomic floor (each thread writing both files itself, as puts that share
// no write would); the closing table gives, per thread count, the wall time
// per put against the floor's wall time per pair of writes, then the other
// runs against the one-thread floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/host_bridge.h"
#include "base/thread_annotations.h"
#include "platform/file_system.h"
#include "platform/json.h"
#include "ratio_report.h"
#include "store/local_store.h"
#include "store/store_file.h"

namespace {

using risk::HostBridge;
using risk::HostScope;
using risk::HttpReply;

// In-memory mirrors, as cheap as a host can be. Thread-safe.
class BenchHost : public HostBridge {
 public:
  explicit BenchHost(const std::string& dataDir) : dataDir_(dataDir) {}
  std::unique_ptr<HostScope> attach() override {
    return std::unique_ptr<HostScope>(new HostScope());
  }
  std::unique_ptr<HttpReply> post(const std::string&, const std::string&) override {
    return nullptr;
  }
  void notifyEvent(const std::string&, int32_t, int32_t, const std::string&) override {}
  void situationReply(const std::string&, const std::string&) override {}
  bool hostNumber(int32_t*) override { return false; }
  bool hostString(const char*, std::string*) override { return false; }
  bool mirrorPut(int m, const std::string& k, const std::string& v) override {
    risk::MutexLock lock(mutex_);
    mirrors_[m][k] = v;
    return true;
  }
  bool mirrorGet(int m, const std::string& k, std::string* v) override {
    risk::MutexLock lock(mutex_);
    auto found = mirrors_[m].find(k);
    if (found == mirrors_[m].end()) return false;
    *v = found->second;
    return true;
  }
  bool mirrorRemove(int m, const std::string& k) override {
    risk::MutexLock lock(mutex_);
    return mirrors_[m].erase(k) != 0;
  }
  std::string packageName() override { return "com.example.app"; }
  std::string apkPath() override { return ""; }
  std::string dataDir() override { return dataDir_; }

 private:
  const std::string dataDir_;
  risk::Mutex mutex_;
  std::map<std::string, std::string> mirrors_[3] RISK_GUARDED_BY(mutex_);
};

const std::string& dataDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/risk_store_bench_XXXXXX";
    std::string path = mkdtemp(pattern) ? pattern : "/tmp";
    mkdir((path + "/cache").c_str(), 0755);
    mkdir((path + "/databases").c_str(), 0755);
    return path;
  }();
  return dir;
}

const std::string kToken(96, 't');
constexpr int kMaxThreads = 16;

// The entry that thread `index` of a put run keeps changing.
std::string threadEntry(int index) { return "appkey:bench-" + std::to_string(index); }

// A store holding what an app keeps (token, its time, a few counters) and
// the entries of the put runs' threads.
void fillStore(risk::LocalStore& store) {
  store.put("appkey:e150beba69983d909657d9003c0a4378", kToken);
  store.put("appkey:eca0f8197edb14b1f0054232fe919e5c", "1734567890123");
  store.put("appkey:SITUATION_UP_TIME", "1734567890123");
  store.put("appkey:SITUATION_ERROR_COUNT", "0");
  store.put("96ad4b493b57f39930be3faf566de544", "0f8e4c1a-3b2d-4e5f-8a9b-0c1d2e3f4a5b");
  for (int t = 0; t < kMaxThreads; ++t) store.put(threadEntry(t), "0");
}

void BM_StoreGetCached(benchmark::State& state) {
  BenchHost host(dataDir());
  risk::LocalStore store(host, risk::realFileSystem());
  fillStore(store);
  for (auto _ : state)
    benchmark::DoNotOptimize(store.get("appkey:e150beba69983d909657d9003c0a4378"));
}

void BM_StoreGetUncached(benchmark::State& state) {
  BenchHost host(dataDir());
  {
    risk::LocalStore writer(host, risk::realFileSystem());
    fillStore(writer);
  }
  for (auto _ : state) {
    risk::LocalStore store(host, risk::realFileSystem());  // empty cache
    benchmark::DoNotOptimize(store.get("appkey:e150beba69983d909657d9003c0a4378"));
  }
}

// One store shared by every thread of every put run, filled once.
risk::LocalStore& sharedStore() {
  static BenchHost* host = new BenchHost(dataDir());
  static risk::LocalStore* store = [] {
    risk::LocalStore* filled = new risk::LocalStore(*host, risk::realFileSystem());
    fillStore(*filled);
    return filled;
  }();
  return *store;
}

// Each thread flips its own entry between two values, so every put writes.
void BM_StorePut(benchmark::State& state) {
  risk::LocalStore& store = sharedStore();
  const std::string name = threadEntry(state.thread_index());
  const std::string values[2] = {"1734567890123", "1734567890124"};
  const risk::LocalStore::Stats before = store.stats();
  size_t i = 0;
  for (auto _ : state) store.put(name, values[++i % 2]);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Read after the run's closing barrier: every thread's puts are done.
    const risk::LocalStore::Stats after = store.stats();
    const double batches = static_cast<double>(after.batches - before.batches);
    if (batches > 0)
      state.counters["puts/batch"] =
          static_cast<double>(after.batchedPuts - before.batchedPuts) / batches;
  }
}

// The bytes the store writes for the filled store, per file.
std::vector<std::string> storeFileBytes() {
  BenchHost host(dataDir());
  risk::LocalStore store(host, risk::realFileSystem());
  fillStore(store);
  std::vector<std::string> bytes;
  for (const risk::StoreFile& file : risk::storeFileTable()) {
    std::string content;
    risk::realFileSystem().readFile(dataDir() + "/" + file.relativePath, risk::kStoreReadLimit,
                                    &content);
    bytes.push_back(content);
  }
  return bytes;
}

// The same two files for every thread, as the store's puts share them.
void BM_FloorAtomicWriteTwoFiles(benchmark::State& state) {
  static const std::vector<std::string> bytes = storeFileBytes();
  const std::string paths[2] = {dataDir() + "/floor1.db", dataDir() + "/floor2.db"};
  for (auto _ : state) {
    for (int f = 0; f < 2; ++f) risk::realFileSystem().writeFileAtomic(paths[f], bytes[f]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FloorPlainWriteTwoFiles(benchmark::State& state) {
  const std::vector<std::string> bytes = storeFileBytes();
  const std::string paths[2] = {dataDir() + "/plain1.db", dataDir() + "/plain2.db"};
  for (auto _ : state) {
    for (int f = 0; f < 2; ++f) {
      FILE* file = std::fopen(paths[f].c_str(), "wb");
      if (file == nullptr) continue;
      std::fwrite(bytes[f].data(), 1, bytes[f].size(), file);
      std::fclose(file);
    }
  }
}

// A store file grown large by another package's entries (1 MiB and 16 MiB
// of them), as a bloated or hostile file would be: a put loads, edits and
// saves the whole document. Its floor writes the same two files' bytes
// atomically. The two sizes show how a put grows with the document.
constexpr int kLargeDocumentMiB[] = {1, 16};
// A put into a large document may cost at most this many floors.
constexpr double kLargeDocumentTarget = 4.0;

const std::string& largeDataDir(int mib) {
  static std::map<int, std::string> dirs;
  auto found = dirs.find(mib);
  if (found != dirs.end()) return found->second;
  std::string path = dataDir() + "/large" + std::to_string(mib);
  mkdir(path.c_str(), 0755);
  mkdir((path + "/cache").c_str(), 0755);
  mkdir((path + "/databases").c_str(), 0755);
  risk::StoreDocument doc;
  risk::JsonValue& bloat = doc["org.bloat"];
  bloat = risk::JsonValue(risk::JsonKind::kObject);
  const std::string filler(48, 'f');
  const size_t limit = static_cast<size_t>(mib) << 20;
  for (size_t i = 0, bytes = 0; bytes < limit; ++i) {
    std::string name = "entry" + std::to_string(i);
    bytes += name.size() + filler.size() + 6;
    bloat.set(std::move(name), risk::jsonString(filler));
  }
  for (const risk::StoreFile& file : risk::storeFileTable()) {
    risk::realFileSystem().writeFileAtomic(path + "/" + file.relativePath,
                                           risk::encodeStoreDocument(doc, file.cipher, file.key));
  }
  return dirs.emplace(mib, path).first->second;
}

// A process's puts after its first: the store has saved the files once (a
// put outside the timed loop) and loads them from what it saved while they
// hold exactly those bytes.
void BM_StorePutLargeDocument(benchmark::State& state) {
  BenchHost host(largeDataDir(static_cast<int>(state.range(0))));
  risk::LocalStore store(host, risk::realFileSystem());
  const std::string values[2] = {"1734567890123", "1734567890124"};
  size_t i = 0;
  store.put("appkey:SITUATION_UP_TIME", values[0]);
  for (auto _ : state) store.put("appkey:SITUATION_UP_TIME", values[++i % 2]);
}

// A process's first put: a fresh store loads both files in full (digest
// check, deciphering, parsing). Shown beside the floor, without a target.
void BM_StoreFirstPutLargeDocument(benchmark::State& state) {
  BenchHost host(largeDataDir(static_cast<int>(state.range(0))));
  const std::string values[2] = {"1734567890123", "1734567890124"};
  size_t i = 0;
  for (auto _ : state) {
    risk::LocalStore store(host, risk::realFileSystem());
    store.put("appkey:SITUATION_UP_TIME", values[++i % 2]);
  }
}

void BM_FloorAtomicWriteTwoLargeFiles(benchmark::State& state) {
  const std::string& dir = largeDataDir(static_cast<int>(state.range(0)));
  std::vector<std::string> bytes;
  for (const risk::StoreFile& file : risk::storeFileTable()) {
    std::string content;
    risk::realFileSystem().readFile(dir + "/" + file.relativePath, risk::kStoreReadLimit,
                                    &content);
    bytes.push_back(content);
  }
  const std::string paths[2] = {dir + "/floor1.db", dir + "/floor2.db"};
  for (auto _ : state) {
    for (int f = 0; f < 2; ++f) risk::realFileSystem().writeFileAtomic(paths[f], bytes[f]);
  }
}

BENCHMARK(BM_StoreGetCached);
BENCHMARK(BM_StoreGetUncached);
BENCHMARK(BM_StorePut)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_FloorAtomicWriteTwoFiles)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_FloorPlainWriteTwoFiles);
BENCHMARK(BM_StorePutLargeDocument)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreFirstPutLargeDocument)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorAtomicWriteTwoLargeFiles)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!risk::bench::initialize(argc, argv)) return 1;
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* name : {"/cache/.cache_tmpXX.db", "/databases/.android.db", "/floor1.db",
                           "/floor2.db", "/plain1.db", "/plain2.db"}) {
    unlink((dataDir() + name).c_str());
  }
  for (int mib : kLargeDocumentMiB) {
    const std::string large = dataDir() + "/large" + std::to_string(mib);
    for (const char* name :
         {"/cache/.cache_tmpXX.db", "/databases/.android.db", "/floor1.db", "/floor2.db"}) {
      unlink((large + name).c_str());
    }
    for (const char* name : {"/cache", "/databases", ""}) rmdir((large + name).c_str());
  }
  rmdir((dataDir() + "/cache").c_str());
  rmdir((dataDir() + "/databases").c_str());
  rmdir(dataDir().c_str());

  // Wall time per put (or per pair of writes) of a run: all its threads'
  // items over its wall time. 0 when it did not run.
  auto nsPerItem = [&](const std::string& name) {
    const risk::bench::RunRecord* run = reporter.last(name);
    const double rate = run == nullptr ? 0.0 : run->counter("items_per_second");
    return rate > 0 ? 1e9 / rate : 0.0;
  };
  risk::bench::RatioTable puts(
      "puts against the two-file atomic write floor, same thread count (wall ns per put)", "ns/put",
      "floor ns");
  for (int threads : {1, 4, 16}) {
    const std::string suffix = "/real_time/threads:" + std::to_string(threads);
    const double put = nsPerItem("BM_StorePut" + suffix);
    const double floor = nsPerItem("BM_FloorAtomicWriteTwoFiles" + suffix);
    if (put > 0 && floor > 0) puts.line("BM_StorePut" + suffix, put, floor, put / floor);
  }
  puts.finish();

  const char* floor = "BM_FloorAtomicWriteTwoFiles/real_time/threads:1";
  const risk::bench::RunRecord* peer = reporter.last(floor);
  if (peer != nullptr && peer->seconds > 0) {
    risk::bench::RatioTable table(
        std::string("ratios against ") + floor + " (real time per iteration)", "ns", "floor ns");
    std::vector<std::string> names = reporter.names();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (name.find("/threads:") != std::string::npos) continue;  // in the table above
      if (name.find("Large") != std::string::npos) continue;      // against its own floor below
      const double seconds = reporter.last(name)->seconds;
      table.line(name, seconds * 1e9, peer->seconds * 1e9, seconds / peer->seconds);
    }
    table.finish();
  }

  risk::bench::RatioTable largeTable(
      "a put into a 1 MiB and a 16 MiB document against writing its two files (ms); "
      "a process's first put shown without a target",
      "ms",
      "floor ms");
  for (int mib : kLargeDocumentMiB) {
    const std::string arg = "/" + std::to_string(mib);
    const risk::bench::RunRecord* large = reporter.last("BM_StorePutLargeDocument" + arg);
    const risk::bench::RunRecord* largeFloor =
        reporter.last("BM_FloorAtomicWriteTwoLargeFiles" + arg);
    if (large != nullptr && largeFloor != nullptr && largeFloor->seconds > 0) {
      largeTable.line(large->name, large->seconds * 1e3, largeFloor->seconds * 1e3,
                      large->seconds / largeFloor->seconds,
                      risk::bench::Target::atMost(kLargeDocumentTarget));
    }
    const risk::bench::RunRecord* first = reporter.last("BM_StoreFirstPutLargeDocument" + arg);
    if (first != nullptr && largeFloor != nullptr && largeFloor->seconds > 0) {
      largeTable.line(first->name, first->seconds * 1e3, largeFloor->seconds * 1e3,
                      first->seconds / largeFloor->seconds);
    }
  }
  largeTable.finish();
  return 0;
}
