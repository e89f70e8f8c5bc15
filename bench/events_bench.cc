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
#include <cstdlib>
#include <cstring>
#include <thread>

#include "events/event_dispatcher.h"
#include "ratio_report.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (!risk::bench::initialize(argc, argv)) return 1;
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const risk::bench::RunRecord* floor = reporter.last("BM_MutexPushFloor/real_time");
  const double floorRate = floor == nullptr ? 0.0 : floor->counter("items_per_second");
  if (floorRate > 0) {
    const double floorNs = 1e9 / floorRate;
    risk::bench::RatioTable table("sendEvent against the floor, an uncontended mutex-protected push (ns/event)",
                                  "ns/event", "floor ns/event");
    for (const risk::bench::RunRecord& run : reporter.runs()) {
      const double rate = run.counter("items_per_second");
      if (run.name.rfind("BM_SendEvent", 0) != 0 || rate <= 0) continue;
      const double ns = 1e9 / rate;
      table.line(run.name, ns, floorNs, ns / floorNs);
    }
    table.finish();
  }
  benchmark::Shutdown();
  return 0;
}
