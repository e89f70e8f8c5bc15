// A probe linked as the product is, C++ runtime inside: exceptions thrown
// and caught on many threads at once, nested, rethrown, carried across
// threads in an exception_ptr, and counted by std::uncaught_exceptions
// during unwinding. JNI_OnLoad (its only export) runs it and returns 0 when
// every thread saw what it should; elf_eh_runner calls it.
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records how many exceptions were in flight while it was destroyed.
struct Witness {
  int* seen;
  ~Witness() { *seen = std::uncaught_exceptions(); }
};

int nestedOnce(int i) {
  int inFlight = -1;
  try {
    try {
      Witness w{&inFlight};
      throw std::runtime_error("inner " + std::to_string(i));
    } catch (const std::runtime_error& inner) {
      if (std::uncaught_exceptions() != 0) return 1;
      try {
        throw std::logic_error(inner.what());
      } catch (const std::logic_error&) {
        throw;  // rethrown from inside a nested handler
      }
    }
  } catch (const std::logic_error& outer) {
    if (std::string(outer.what()) != "inner " + std::to_string(i)) return 2;
  }
  if (inFlight != 1) return 3;  // one exception was in flight during unwinding
  if (std::uncaught_exceptions() != 0) return 4;
  return 0;
}

int carriedAcrossThreads() {
  std::exception_ptr carried;
  std::thread([&carried] {
    try {
      throw std::out_of_range("carried");
    } catch (...) {
      carried = std::current_exception();
    }
  }).join();
  try {
    std::rethrow_exception(carried);
  } catch (const std::out_of_range& e) {
    return std::string(e.what()) == "carried" ? 0 : 5;
  }
  return 6;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int JNI_OnLoad(void*, void*) {
  constexpr int kThreads = 16;
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      int failure = 0;
      for (int i = 0; i < 2000 && failure == 0; ++i) failure = nestedOnce(t * 10000 + i);
      results[t] = failure;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int r : results) {
    if (r != 0) return 100 + r;
  }
  return carriedAcrossThreads();
}
