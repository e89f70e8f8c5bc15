// sendEvent from 1, 4 and 16 threads against the floor of what it is meant to
// cost: one allocation with the message copy and one push onto a stack under
// an uncontended mutex. The ratio printed at the end compares the per-event
// cost (wall time over all threads) of each sendEvent run with the floor.
//
// The dispatcher's worker runs as in the library (a sink that only counts);
// every 8192 events a sender waits, with its timer paused, until the worker
// has caught up, so the pending stack stays bounded.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "events/event_dispatcher.h"

namespace {

constexpr int kBatch = 8192;
const char kMessage[] = "libexample.so loaded from /data/local/tmp";

std::atomic<uint64_t> g_sent{0};
std::atomic<uint64_t> g_handled{0};

void countingSink(void*, int32_t, int32_t, const char*) {
  g_handled.fetch_add(1, std::memory_order_relaxed);
}

risk::EventDispatcher& benchDispatcher() {
  static risk::EventDispatcher* d = [] {
    auto* dispatcher = new risk::EventDispatcher();
    dispatcher->setSink(nullptr, &countingSink);
    dispatcher->start();
    return dispatcher;
  }();
  return *d;
}

void waitUntilHandled(uint64_t target) {
  while (g_handled.load(std::memory_order_relaxed) < target) std::this_thread::yield();
}

void BM_SendEvent(benchmark::State& state) {
  risk::EventDispatcher& dispatcher = benchDispatcher();
  int inBatch = 0;
  for (auto _ : state) {
    dispatcher.send(5, 38, kMessage);
    if (++inBatch == kBatch) {
      state.PauseTiming();
      waitUntilHandled(g_sent.fetch_add(kBatch) + kBatch);
      inBatch = 0;
      state.ResumeTiming();
    }
  }
  g_sent.fetch_add(inBatch);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendEvent)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The floor: allocate a node with the message copy, push it under a mutex
// that nobody else takes. The nodes are freed with the timer paused.
struct FloorNode {
  FloorNode* next;
  int32_t type;
  int32_t code;
  char* message;
};

void BM_MutexPushFloor(benchmark::State& state) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  FloorNode* top = nullptr;
  int inBatch = 0;
  const size_t len = std::strlen(kMessage);
  for (auto _ : state) {
    void* block = std::malloc(sizeof(FloorNode) + len + 1);
    FloorNode* node = static_cast<FloorNode*>(block);
    node->type = 5;
    node->code = 38;
    node->message = static_cast<char*>(block) + sizeof(FloorNode);
    std::memcpy(node->message, kMessage, len + 1);
    pthread_mutex_lock(&mutex);
    node->next = top;
    top = node;
    pthread_mutex_unlock(&mutex);
    benchmark::DoNotOptimize(top);
    if (++inBatch == kBatch) {
      state.PauseTiming();
      while (top != nullptr) {
        FloorNode* next = top->next;
        std::free(top);
        top = next;
      }
      inBatch = 0;
      state.ResumeTiming();
    }
  }
  while (top != nullptr) {
    FloorNode* next = top->next;
    std::free(top);
    top = next;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexPushFloor)->UseRealTime();

// Keeps the events per second of every run to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        rates_.emplace_back(run.benchmark_name(), it->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    double floorRate = 0;
    for (const auto& kv : rates_) {
      if (kv.first == "BM_MutexPushFloor/real_time") floorRate = kv.second;
    }
    if (floorRate <= 0) return;
    const double floorNs = 1e9 / floorRate;
    std::printf("\nfloor (uncontended mutex-protected push): %.1f ns/event\n", floorNs);
    for (const auto& kv : rates_) {
      if (kv.first.rfind("BM_SendEvent", 0) != 0 || kv.second <= 0) continue;
      const double ns = 1e9 / kv.second;
      std::printf("%-36s %8.1f ns/event  ratio to floor %.2f\n", kv.first.c_str(), ns, ns / floorNs);
    }
  }

 private:
  std::vector<std::pair<std::string, double>> rates_;  // in run order
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
