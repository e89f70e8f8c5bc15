/*
 * Routes global operator new and delete through malloc and free, adding each block to a running
 * total and subtracting it on release. Constructing a probe clears the recorded maximum and arms
 * the recording in allocate(); destroying it disarms. Sanitizer builds keep the class but drop the
 * replacements, so its figures stay at zero there.
 */
#include "support/allocation_probe.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RISK_PROBE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RISK_PROBE_UNDER_SANITIZER 1
#endif
#endif

namespace {

std::atomic<bool> gArmed{false};
std::atomic<size_t> gLargest{0};
std::atomic<long long> gLive{0};

}  // namespace

#ifndef RISK_PROBE_UNDER_SANITIZER
namespace {

void* allocate(size_t size) {
  if (gArmed.load(std::memory_order_relaxed)) {
    size_t seen = gLargest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has stored one at least as large.
    while (size > seen && !gLargest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null, which would look like exhaustion here, while operator new must
  // return a real pointer for size 0.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // Counts the usable size because release() has only the pointer and must subtract the same
  // number.
  gLive.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  // The size has to be read before free gives the block back.
  gLive.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#endif

namespace risk {
namespace test {

AllocationProbe::AllocationProbe() {
  gLargest.store(0, std::memory_order_relaxed);
  gArmed.store(true, std::memory_order_relaxed);
}

AllocationProbe::~AllocationProbe() { gArmed.store(false, std::memory_order_relaxed); }

size_t AllocationProbe::largest() const { return gLargest.load(std::memory_order_relaxed); }

long long AllocationProbe::liveBytes() { return gLive.load(std::memory_order_relaxed); }

bool AllocationProbe::available() {
#ifdef RISK_PROBE_UNDER_SANITIZER
  return false;
#else
  return true;
#endif
}

}  // namespace test
}  // namespace risk
