// Helpers of the injection-check tests: a recorder of the events the checks
// send (installed as the process-wide dispatcher's sink; without a queue the
// sink runs on the sending thread, the monitor's hooks included), the
// fixture libraries' directory, and small memory fixtures.
#ifndef RISK_TESTS_CHECKS_INJECTION_TEST_SUPPORT_H_
#define RISK_TESTS_CHECKS_INJECTION_TEST_SUPPORT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/types.h"
#include "checks/injection/injection_checks.h"
#include "checks/injection/load_monitor.h"
#include "events/event_dispatcher.h"

// The sanitizers interpose dlopen and pthread_create: the loader then sees
// their runtime as dlopen's caller, and pthread_create gets their own start
// routine, whatever the test passed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RISK_SANITIZER_INTERPOSES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RISK_SANITIZER_INTERPOSES 1
#endif
#endif

namespace risk {
namespace injection_test {

struct SentEvent {
  int32_t type;
  int32_t code;
  std::string message;
};

// Records every event sent while it exists. Each read first waits until the
// load monitor's thread has judged what its hooks queued (flushLoadMonitor).
class EventRecorder {
 public:
  EventRecorder() { setEventSink(this, &EventRecorder::sink); }
  ~EventRecorder() { setEventSink(nullptr, nullptr); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<SentEvent> events() const {
    injection::flushLoadMonitor();
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // INJECT events with this code whose message contains `part`.
  size_t count(int32_t code, const std::string& part = "") const {
    injection::flushLoadMonitor();
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const SentEvent& e : events_) {
      if (e.type == EVENT_INJECT && e.code == code && e.message.find(part) != std::string::npos)
        ++n;
    }
    return n;
  }
  // Waits (at most `seconds`) for an INJECT event with this code whose
  // message contains `part`, without flushing the load monitor: what its
  // own cadence finds.
  bool awaitUnflushed(int32_t code, const std::string& part, int seconds) const {
    for (int i = 0; i < seconds * 100; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const SentEvent& e : events_) {
          if (e.type == EVENT_INJECT && e.code == code && e.message.find(part) != std::string::npos)
            return true;
        }
      }
      usleep(10000);
    }
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::string dump() const {
    injection::flushLoadMonitor();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const SentEvent& e : events_) {
      out += std::to_string(e.type) + "/" + std::to_string(e.code) + " " + e.message + "\n";
    }
    return out;
  }

 private:
  static void sink(void* context, int32_t type, int32_t code, const char* message) {
    EventRecorder* self = static_cast<EventRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(SentEvent{type, code, message != nullptr ? message : ""});
  }

  mutable std::mutex mutex_;
  std::vector<SentEvent> events_;
};

inline std::string fixturePath(const std::string& file) {
  return std::string(RISK_INJECTION_FIXTURES) + "/" + file;
}

inline bool hasCode(const injection::Findings& findings, int32_t code,
                    const std::string& part = "") {
  for (const injection::Finding& f : findings) {
    if (f.code == code && f.message.find(part) != std::string::npos) return true;
  }
  return false;
}

inline std::string describe(const injection::Findings& findings) {
  std::string out;
  for (const injection::Finding& f : findings)
    out += std::to_string(f.code) + " " + f.message + "\n";
  return out;
}

// A function in anonymous executable memory that returns 0 (its argument
// ignored): xor eax, eax; ret. Unmapped with the object.
class AnonymousCode {
 public:
  AnonymousCode() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    static const uint8_t kReturnZero[] = {0x31, 0xc0, 0xc3};
    __builtin_memcpy(p, kReturnZero, sizeof kReturnZero);
    if (mprotect(p, size_, PROT_READ | PROT_EXEC) != 0) {
      munmap(p, size_);
      return;
    }
    base_ = p;
  }
  ~AnonymousCode() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  AnonymousCode(const AnonymousCode&) = delete;
  AnonymousCode& operator=(const AnonymousCode&) = delete;
  void* start() const { return base_; }
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(base_); }

 private:
  size_t size_;
  void* base_ = nullptr;
};

}  // namespace injection_test
}  // namespace risk

#endif  // RISK_TESTS_CHECKS_INJECTION_TEST_SUPPORT_H_
