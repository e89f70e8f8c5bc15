// sendEvent from 1, 4 and 16 threads against the floor of what it is meant to
// cost: one allocation with the message copy and one push onto a stack under
// an uncontended mutex. The ratio printed at the end compares the per-event
// cost (wall time over all threads) of each sendEvent run with the floor.
// Two kinds of traffic: distinct events (each is queued: the fold index is
// asked and extended) and one event repeated (each repeat folds into the
// pending one and its node is freed).
//
// The dispatcher's worker runs as in the library (a sink that only counts);
// every 8192 events a sender waits, with its timer paused, until fewer than
// 8192 events are pending, so the pending stack stays bounded.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "events/event_dispatcher.h"
#include "ratio_report.h"

namespace {

constexpr int kBatch = 8192;
// The most a send may cost, in floors, at every thread count.
constexpr double kDistinctTarget = 8.0;
constexpr double kFoldedTarget = 3.0;
const char kMessage[] = "libexample.so loaded from /data/local/tmp";

void countingSink(void*, int32_t, int32_t, const char*) {}

risk::EventDispatcher& benchDispatcher() {
  static risk::EventDispatcher* d = [] {
    auto* dispatcher = new risk::EventDispatcher();
    dispatcher->setSink(nullptr, &countingSink);
    dispatcher->start();
    return dispatcher;
  }();
  return *d;
}

void waitForWorker(risk::EventDispatcher& dispatcher) {
  while (dispatcher.stats().pendingEvents >= static_cast<size_t>(kBatch)) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// distinct: every event has a code of its own (per thread and iteration).
void sendEvents(benchmark::State& state, bool distinct) {
  risk::EventDispatcher& dispatcher = benchDispatcher();
  int inBatch = 0;
  uint32_t serial = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) {
    dispatcher.send(5, distinct ? static_cast<int32_t>(serial++) : 38, kMessage);
    if (++inBatch == kBatch) {
      state.PauseTiming();
      waitForWorker(dispatcher);
      inBatch = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SendEvent(benchmark::State& state) { sendEvents(state, true); }
BENCHMARK(BM_SendEvent)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_SendRepeatedEvent(benchmark::State& state) { sendEvents(state, false); }
BENCHMARK(BM_SendRepeatedEvent)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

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
    risk::bench::RatioTable table(
        "sendEvent against the floor, an uncontended mutex-protected push (ns/event)", "ns/event",
        "floor ns/event");
    for (const risk::bench::RunRecord& run : reporter.runs()) {
      const double rate = run.counter("items_per_second");
      if (run.name.rfind("BM_Send", 0) != 0 || rate <= 0) continue;
      const double ns = 1e9 / rate;
      // Distinct events are each queued; a repeat folds into the pending one.
      const bool folded = run.name.rfind("BM_SendRepeatedEvent", 0) == 0;
      table.line(run.name, ns, floorNs, ns / floorNs,
                 risk::bench::Target::atMost(folded ? kFoldedTarget : kDistinctTarget));
    }
    table.finish();
  }
  benchmark::Shutdown();
  return 0;
}
