// Helpers of the event tests: a broadcast callback that records its calls, a
// settable clock and a bounded wait for conditions met on other threads.
#ifndef RISK_TESTS_EVENTS_EVENT_TEST_SUPPORT_H_
#define RISK_TESTS_EVENTS_EVENT_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/event_list.h"

namespace risk {
namespace events_test {

struct Broadcast {
  int32_t type;
  int32_t code;
  std::string message;
  std::thread::id thread;
};

// Records every broadcast instead of reaching application contexts.
class BroadcastRecorder {
 public:
  virtual ~BroadcastRecorder() = default;

  // The list's broadcast callback; the recorder must outlive the list.
  EventList::BroadcastFn broadcaster() {
    return [this](int32_t type, int32_t code, const char* message) {
      return broadcastEvent(type, code, message);
    };
  }

  virtual bool broadcastEvent(int32_t type, int32_t code, const char* message) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(
        Broadcast{type, code, message != nullptr ? message : "<null>", std::this_thread::get_id()});
    changed_.notify_all();
    return true;
  }

  std::vector<Broadcast> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // Waits until at least n calls were recorded; false after a minute (the
  // guard against a hang, not a timing assertion).
  bool waitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Broadcast> calls_;
};

// A process-wide settable clock for EventList::setClock.
class TestClock {
 public:
  static int64_t now() { return value().load(); }
  static void set(int64_t ms) { value().store(ms); }

 private:
  static std::atomic<int64_t>& value() {
    static std::atomic<int64_t> v{0};
    return v;
  }
};

// Polls the condition until it holds; false after a minute.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace events_test
}  // namespace risk

#endif  // RISK_TESTS_EVENTS_EVENT_TEST_SUPPORT_H_
