#include "platform/hook/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/thread_annotations.h"
#include "platform/maps.h"
#include "platform/raw_syscall.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace risk {
namespace hook {

namespace {

constexpr uint8_t kTrapByte = 0xcc;
// Lowest address a mapping is tried at (below it mmap_min_addr refuses).
constexpr uintptr_t kLowestCandidate = 0x10000;
// Gaps of the map tried for one page at most.
constexpr size_t kMaxCandidates = 32;
#if defined(__x86_64__)
// Top of the default (47-bit) user address space.
constexpr uintptr_t kUserTop = 0x00007ffffffff000ull;
#else
constexpr uintptr_t kUserTop = 0xfffff000u;
#endif

// usedSlots only grows, so the next free slot is at base + usedSlots * kCodeSlotSize; a page of
// 4096 bytes holds 32 slots.
struct CodePage {
  uintptr_t base;
  size_t usedSlots;
};

Mutex gPagesMutex;
CodePage gPages[kMaxCodePages] RISK_GUARDED_BY(gPagesMutex);
size_t gPageCount RISK_GUARDED_BY(gPagesMutex) = 0;

uintptr_t alignDown(uintptr_t value, uintptr_t page) { return value & ~(page - 1); }

uintptr_t distance(uintptr_t a, uintptr_t b) { return a > b ? a - b : b - a; }

// Each test first makes sure that the earlier characters are not the terminator, so a short
// permission word is not read past its end.
int protOf(const char* perms) {
  int prot = 0;
  if (perms[0] == 'r') prot |= PROT_READ;
  if (perms[0] != 0 && perms[1] == 'w') prot |= PROT_WRITE;
  if (perms[0] != 0 && perms[1] != 0 && perms[2] == 'x') prot |= PROT_EXEC;
  return prot;
}

// Candidate page addresses in the map's gaps, closest to `near` first.
class Candidates {
 public:
  Candidates(uintptr_t low, uintptr_t high, uintptr_t near, uintptr_t page)
      : near_(near), page_(page) {
    uintptr_t first = low < kLowestCandidate ? kLowestCandidate : low;
    lowest_ = alignDown(first + page - 1, page);
    if (lowest_ < first) lowest_ = UINTPTR_MAX;  // rounding wrapped
    uintptr_t top = high > kUserTop - 1 ? kUserTop - 1 : high;
    // high is inclusive, so a page fits only if its last byte does not pass it: with 4096-byte
    // pages, high 0x20fff gives 0x20000, but 0x20ffe gives 0x1f000.
    highest_ = top >= page - 1 ? alignDown(top - (page - 1), page) : 0;
  }

  // The gap [start, end) between two mappings.
  void addGap(uintptr_t start, uintptr_t end) {
    if (end > kUserTop) end = kUserTop;
    // Also keeps end - page_ below from wrapping.
    if (end <= start || end - start < page_) return;
    uintptr_t lo = start > lowest_ ? start : lowest_;
    uintptr_t hi = end - page_ < highest_ ? end - page_ : highest_;
    if (lowest_ > highest_ || lo > hi) return;
    // One page per gap, the closest to near_: in the gap [0x50000, 0x60000) a near_ of 0x53456
    // picks 0x53000, and one of 0x70000 picks 0x5f000, the last page of the gap.
    uintptr_t pick = near_ <= lo ? lo : near_ >= hi ? hi : alignDown(near_, page_);
    insert(pick);
  }

  size_t count() const { return count_; }
  uintptr_t at(size_t i) const { return addresses_[i]; }

 private:
  // Keeps the array sorted by distance. When it is full, a closer address replaces the farthest
  // one and is then swapped forward; on equal distance the earlier entry stays in front.
  void insert(uintptr_t address) {
    size_t i = count_;
    if (count_ < kMaxCandidates) {
      ++count_;
    } else {
      i = kMaxCandidates - 1;
      if (distance(address, near_) >= distance(addresses_[i], near_)) return;
    }
    addresses_[i] = address;
    for (; i > 0 && distance(addresses_[i], near_) < distance(addresses_[i - 1], near_); --i) {
      uintptr_t t = addresses_[i];
      addresses_[i] = addresses_[i - 1];
      addresses_[i - 1] = t;
    }
  }

  uintptr_t near_;
  uintptr_t page_;
  uintptr_t lowest_ = 0;
  uintptr_t highest_ = 0;
  uintptr_t addresses_[kMaxCandidates] = {};
  size_t count_ = 0;
};

void fail(SlotFailure* why, const char* cause, int error) {
  if (why != nullptr) {
    why->cause = cause;
    why->error = error;
  }
}

void* mapCodePage(void* hint, size_t page, int extraFlags) {
  void* p =
      mmap(hint, page, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool inWindow(uintptr_t base, size_t page, uintptr_t low, uintptr_t high) {
  // The last comparison rejects a page whose end wraps around the address space.
  return base >= low && base + (page - 1) <= high && base + (page - 1) >= base;
}

// A new read+execute page within [low, high], or 0 (*why says why).
uintptr_t mapNear(uintptr_t low, uintptr_t high, uintptr_t near, size_t page, SlotFailure* why) {
  if (low == 0 && high == UINTPTR_MAX) {
    void* p = mapCodePage(nullptr, page, 0);
    if (p == nullptr) fail(why, "mmap of an executable page refused", errno);
    return reinterpret_cast<uintptr_t>(p);
  }
  Candidates candidates(low, high, near, page);
  uintptr_t previousEnd = 0;
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& e) {
    if (e.start > previousEnd) candidates.addGap(previousEnd, static_cast<uintptr_t>(e.start));
    if (e.end > previousEnd) previousEnd = static_cast<uintptr_t>(e.end);
    return 1;
  });
  candidates.addGap(previousEnd, kUserTop);
  fail(why, "no free address range within reach of the target", 0);
  for (size_t i = 0; i < candidates.count(); ++i) {
    uintptr_t want = candidates.at(i);
    void* p = mapCodePage(reinterpret_cast<void*>(want), page, MAP_FIXED_NOREPLACE);
    if (p == nullptr) {
      // EEXIST: the gap was taken meanwhile; anything else is a refusal.
      if (errno != EEXIST) fail(why, "mmap of an executable page refused", errno);
      continue;
    }
    uintptr_t got = reinterpret_cast<uintptr_t>(p);
    // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint.
    if (inWindow(got, page, low, high)) return got;
    munmap(p, page);
  }
  return 0;
}

bool fillSlot(uintptr_t pageBase, uint8_t* slot, const uint8_t* bytes, size_t length, size_t page,
              SlotFailure* why) RISK_REQUIRES(gPagesMutex) {
  void* pageAddress = reinterpret_cast<void*>(pageBase);
  if (sys::mprotect(pageAddress, page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
    fail(why, "mprotect to writable and executable refused (W^X)", errno);
    return false;
  }
  std::memset(slot, kTrapByte, kCodeSlotSize);
  if (bytes != nullptr) std::memcpy(slot, bytes, length);
  if (sys::mprotect(pageAddress, page, PROT_READ | PROT_EXEC) != 0) {
    fail(why, "mprotect back to read and execute refused", errno);
    return false;
  }
  return true;
}

}  // namespace

size_t pageSize() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

uint8_t* allocateCodeSlot(uintptr_t low, uintptr_t high, uintptr_t near, SlotFailure* why) {
  size_t page = pageSize();
  size_t slotsPerPage = page / kCodeSlotSize;
  MutexLock lock(gPagesMutex);
  for (size_t i = 0; i < gPageCount; ++i) {
    CodePage& p = gPages[i];
    if (p.usedSlots >= slotsPerPage || !inWindow(p.base, page, low, high)) continue;
    uint8_t* slot = reinterpret_cast<uint8_t*>(p.base + p.usedSlots * kCodeSlotSize);
    if (!fillSlot(p.base, slot, nullptr, 0, page, why)) return nullptr;
    ++p.usedSlots;
    return slot;
  }
  if (gPageCount == kMaxCodePages) {
    fail(why, "the engine's pages of trampolines are used up", 0);
    return nullptr;
  }
  uintptr_t base = mapNear(low, high, near, page, why);
  if (base == 0) return nullptr;
  if (!inWindow(base, page, low, high)) {
    munmap(reinterpret_cast<void*>(base), page);
    fail(why, "the kernel mapped the page out of reach of the target", 0);
    return nullptr;
  }
  uint8_t* slot = reinterpret_cast<uint8_t*>(base);
  if (!fillSlot(base, slot, nullptr, 0, page, why)) {
    munmap(slot, page);
    return nullptr;
  }
  gPages[gPageCount++] = CodePage{base, 1};
  return slot;
}

bool writeCodeSlot(uint8_t* slot, const uint8_t* bytes, size_t length, SlotFailure* why) {
  if (slot == nullptr || bytes == nullptr || length > kCodeSlotSize) {
    fail(why, "invalid slot write", 0);
    return false;
  }
  size_t page = pageSize();
  MutexLock lock(gPagesMutex);
  return fillSlot(alignDown(reinterpret_cast<uintptr_t>(slot), page), slot, bytes, length, page,
                  why);
}

void findMappings(const uintptr_t* addresses, size_t count, Mapping* out) {
  for (size_t i = 0; i < count; ++i) out[i] = Mapping();
  size_t left = count;
  if (left == 0) return;
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& e) {
    for (size_t i = 0; i < count; ++i) {
      // end is exclusive. Repeated addresses are each filled in, and an address in no mapping
      // keeps found false.
      if (out[i].found || addresses[i] < e.start || addresses[i] >= e.end) continue;
      out[i].found = true;
      out[i].start = static_cast<uintptr_t>(e.start);
      out[i].end = static_cast<uintptr_t>(e.end);
      out[i].prot = protOf(e.perms);
      --left;
    }
    return left > 0 ? 1 : 0;  // the rest of the map is not needed
  });
}

}  // namespace hook
}  // namespace risk
