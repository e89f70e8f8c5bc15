/*
 * Replaces the program's global operator new and delete with malloc and free, and tracks the
 * largest requested size while gArmed is set. Constructing a probe clears the maximum and then
 * arms recording; destroying it disarms.
 */
#include "wire/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gArmed{false};
std::atomic<size_t> gLargest{0};

void* allocate(size_t size) {
  if (gArmed.load(std::memory_order_relaxed)) {
    size_t seen = gLargest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has stored an equal or
    // larger size.
    while (size > seen && !gLargest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null, which would read as exhaustion below, so zero becomes one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace risk {
namespace test {

AllocationProbe::AllocationProbe() {
  gLargest.store(0, std::memory_order_relaxed);
  gArmed.store(true, std::memory_order_relaxed);
}

AllocationProbe::~AllocationProbe() { gArmed.store(false, std::memory_order_relaxed); }

size_t AllocationProbe::largest() const { return gLargest.load(std::memory_order_relaxed); }

}  // namespace test
}  // namespace risk
