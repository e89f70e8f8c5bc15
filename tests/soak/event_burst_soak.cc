// The event burst of the soak (scripts/soak.sh): Java-side senders flood the
// process's dispatcher with distinct events while a check-like thread of the
// library raises its own findings, and one more finding follows the burst.
// With delivery on, every event the list takes in is handed on at once; the
// driver counts what the broadcast receives and prints how many of each
// origin were lost. It fails when any event the library raised itself is
// lost (a finding is raised only once), or when nothing arrives at all.
//
//   event_burst_soak [--java N] [--threads T] [--library K]
//
// Defaults: 20000 Java events from 8 threads, 200 library events. The
// library's events go through sendEventf, as the checks raise them; the Java
// events through sendEvent, as the native "e513ceb" hands them on.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/types.h"
#include "events/android_event_list.h"
#include "events/event_dispatcher.h"
#include "support/fake_host_bridge.h"

namespace {

constexpr int32_t kJavaType = risk::EVENT_ENV;
constexpr int32_t kLibraryType = risk::EVENT_ROOT;
constexpr int32_t kFinalCode = 0x7fffffff;

long rssKib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kib;
}

// What reached the broadcast, by origin.
class Arrivals {
 public:
  bool record(int32_t type, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == kJavaType) java_.insert(code);
    if (type == kLibraryType) library_.insert(code);
    ++total_;
    return true;
  }
  std::pair<size_t, size_t> counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {java_.size(), library_.size()};
  }
  size_t total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }
  bool hasLibrary(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    return library_.count(code) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<int32_t> java_;
  std::set<int32_t> library_;
  size_t total_ = 0;
};

void addToList(void* context, int32_t type, int32_t code, const char* message) {
  static_cast<risk::EventList*>(context)->add(type, code, message);
}

bool parseCount(const char* text, long* out) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 0 || n > 100000000) return false;
  *out = n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long java = 20000, threads = 8, library = 200;
  for (int i = 1; i < argc; i += 2) {
    long* target = nullptr;
    if (std::strcmp(argv[i], "--java") == 0) target = &java;
    if (std::strcmp(argv[i], "--threads") == 0) target = &threads;
    if (std::strcmp(argv[i], "--library") == 0) target = &library;
    if (target == nullptr || i + 1 >= argc || !parseCount(argv[i + 1], target)) {
      std::fprintf(stderr, "usage: %s [--java N] [--threads T] [--library K]\n", argv[0]);
      return 2;
    }
  }
  if (threads < 1) threads = 1;

  Arrivals arrivals;
  risk::test::FakeHostBridge host;
  // Lives to the end of the process, as the SDK's list does.
  auto* list = new risk::AndroidEventList(
      [&arrivals](int32_t type, int32_t code, const char*) { return arrivals.record(type, code); },
      host);
  risk::setEventSink(list, &addToList);
  risk::startEventQueue();
  list->enableDelivery();
  const long rssStart = rssKib();

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (long t = 0; t < threads; ++t) {
    senders.emplace_back([t, threads, java] {
      const std::string message = "java " + std::to_string(t);
      for (long i = t; i < java; i += threads)
        risk::sendEvent(kJavaType, static_cast<int32_t>(i), message.c_str());
    });
  }
  // The library's findings, spread over the burst as a check's would be.
  std::thread check([library, java, threads] {
    const long every = library > 0 ? java / threads / library + 1 : 1;
    for (long k = 0; k < library; ++k) {
      risk::sendEventf(kLibraryType, static_cast<int32_t>(k), "finding %ld", k);
      for (long spin = 0; spin < every; ++spin) std::this_thread::yield();
    }
  });
  for (std::thread& s : senders) s.join();
  check.join();
  risk::sendEventf(kLibraryType, kFinalCode, "finding after the burst");
  const long librarySent = library + 1;

  // Wait until the final finding arrived and the stream went quiet (or
  // nothing moved for ten seconds).
  size_t last = arrivals.total();
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t now = arrivals.total();
    const auto t = std::chrono::steady_clock::now();
    if (now != last) {
      last = now;
      idleSince = t;
      continue;
    }
    const auto idle = t - idleSince;
    if ((arrivals.hasLibrary(kFinalCode) && idle > std::chrono::milliseconds(500)) ||
        idle > std::chrono::seconds(10)) {
      break;
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::pair<size_t, size_t> got = arrivals.counts();
  const long javaLost = java - static_cast<long>(got.first);
  const long libraryLost = librarySent - static_cast<long>(got.second);
  std::printf(
      "soak: event burst %ld Java events from %ld threads and %ld library events (the last after "
      "the burst): "
      "%zu and %zu handed on in %.0f ms\n",
      java, threads, librarySent, got.first, got.second, ms);
  std::printf("soak: events lost: Java %ld, library %ld (must be 0)%s\n", javaLost, libraryLost,
              arrivals.hasLibrary(kFinalCode) ? "" : "; the finding after the burst never arrived");
  std::printf("soak: event burst rss at start %ld KiB, at end %ld KiB\n", rssStart, rssKib());
  std::fflush(stdout);
  // The dispatcher's worker and the list live on; leave without running
  // destructors under them.
  std::_Exit(libraryLost == 0 && got.first + got.second > 0 ? 0 : 1);
}
