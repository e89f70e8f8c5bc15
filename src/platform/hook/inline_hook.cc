#include "platform/hook/inline_hook.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/thread_annotations.h"
#include "platform/hook/code_memory.h"
#include "platform/hook/code_relocator.h"
#include "platform/log.h"
#include "platform/raw_syscall.h"

namespace risk {

const char* hookStatusName(HookStatus status) {
  switch (status) {
    case HookStatus::kOk:
      return "ok";
    case HookStatus::kInvalidArgument:
      return "invalid argument";
    case HookStatus::kAlreadyHooked:
      return "already hooked";
    case HookStatus::kNotHooked:
      return "not hooked";
    case HookStatus::kTableFull:
      return "hook table full";
    case HookStatus::kNotCode:
      return "target is not executable code";
    case HookStatus::kTooShort:
      return "code shorter than the patch";
    case HookStatus::kBranchIntoPatch:
      return "branch into the patched bytes";
    case HookStatus::kUndecodable:
      return "undecodable instruction";
    case HookStatus::kUnrelocatable:
      return "instruction cannot be relocated";
    case HookStatus::kNoMemory:
      return "no executable memory within reach";
    case HookStatus::kProtectFailed:
      return "page protection could not be changed";
    case HookStatus::kCodeChanged:
      return "code changed during the patch";
    case HookStatus::kNotStopFree:
      return "no stop-free patch for running code";
  }
  return "unknown";
}

namespace {

using hook::DisplacedCode;
using hook::FrameSetup;
using hook::kCodeSlotSize;
using hook::kMaxDisplacedLength;
using hook::kMaxFrameSetupLength;
using hook::kPatchLength;
using hook::Mapping;

#if defined(__x86_64__)
constexpr bool kLongMode = true;
// How far slot addresses may lie from what they must reach with rel32,
// leaving room for the slot's own length.
constexpr uintptr_t kReach = 0x7fff0000u;
#else
constexpr bool kLongMode = false;
#endif

constexpr size_t kWordLength = 8;
constexpr size_t kBlockLength = 16;  // cmpxchg16b (x86_64, where the CPU has it)
constexpr uint16_t kParkBytes = 0xfeeb;  // EB FE: jmp to itself
constexpr size_t kCacheLine = 64;
constexpr size_t kEntryAlignment = 16;
// The longest function the engine decodes whole before a stop-free patch
// after its frame set-up.
constexpr size_t kMaxScannedFunction = 64 * 1024;
// Without core serialisation: how long each step of a parked rewrite is left
// to settle, far longer than any instruction fetch stays half done.
constexpr long kSettleNanoseconds = 1000000;

// membarrier commands (linux/membarrier.h).
constexpr int kMembarrierQuery = 0;
constexpr int kMembarrierSyncCore = 1 << 5;
constexpr int kMembarrierRegisterSyncCore = 1 << 6;

// One installation: the 5 bytes at the patch site before and after the
// patch, and how they are written.
struct HookRecord {
  uintptr_t target;  // the address the caller named
  uintptr_t site;    // where the patch is: the target, or past its frame set-up
  uintptr_t entry;
  bool atomic;  // the 5 bytes lie in one block written by one compare-and-swap
  bool active;
  uint8_t original[kPatchLength];
  uint8_t patched[kPatchLength];
};

Mutex gHooksMutex;
HookRecord gHooks[kMaxInlineHooks] RISK_GUARDED_BY(gHooksMutex);
size_t gHookCount RISK_GUARDED_BY(gHooksMutex) = 0;

uintptr_t alignDown(uintptr_t value, uintptr_t alignment) { return value & ~(alignment - 1); }
size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// --- Core serialisation --------------------------------------------------------
//
// membarrier's SYNC_CORE command must be registered for once per process;
// in a process that already has threads the registration waits for an RCU
// grace period of the kernel (milliseconds). It runs on a thread of its own,
// started by the first install, so no install waits for it.

enum Serialiser : int { kNotStarted, kRegistering, kReady, kUnavailable };
std::atomic<int> gSerialiser{kNotStarted};

void* registerSyncCore(void*) {
  long commands = sys::membarrier(kMembarrierQuery, 0);
  bool usable = commands > 0 && (commands & kMembarrierSyncCore) != 0 &&
                sys::membarrier(kMembarrierRegisterSyncCore, 0) == 0;
  gSerialiser.store(usable ? kReady : kUnavailable, std::memory_order_release);
  return nullptr;
}

void startSerialiser() {
  int expected = kNotStarted;
  if (!gSerialiser.compare_exchange_strong(expected, kRegistering, std::memory_order_acq_rel))
    return;
  // Created joinable, named, then detached: the handle stays valid for the
  // naming even when the thread has already ended, and whoever lists the
  // process's threads after the install sees it by its name.
  pthread_t thread;
  if (pthread_create(&thread, nullptr, registerSyncCore, nullptr) == 0) {
    pthread_setname_np(thread, "risk-hook-sync");
    pthread_detach(thread);
  } else {
    gSerialiser.store(kUnavailable, std::memory_order_release);
  }
}

// Makes every CPU that runs a thread of this process execute a serialising
// instruction, so none goes on with stale instruction bytes; false when that
// cannot be had (yet).
bool syncCores() {
  return gSerialiser.load(std::memory_order_acquire) == kReady &&
         sys::membarrier(kMembarrierSyncCore, 0) == 0;
}

// Between two steps of a parked rewrite of running code.
void settle() {
  if (!syncCores()) sys::nanosleep(0, kSettleNanoseconds);
}

// --- Writing live code -------------------------------------------------------------
//
// Live code is read-modify-written only with instructions of our own, which
// sanitizers do not instrument: their shadow of a library's code is not
// theirs to update (ThreadSanitizer faults on it).

// Locked compare-and-swap of the aligned 8-byte word at `word`: true when it
// held *expected (and now holds desired); otherwise *expected gets its value.
bool swapWord(uintptr_t word, uint64_t* expected, uint64_t desired) {
  uint64_t seen = *expected;
#if defined(__x86_64__)
  __asm__ __volatile__("lock cmpxchgq %2, %1"
                       : "+a"(seen), "+m"(*reinterpret_cast<volatile uint64_t*>(word))
                       : "r"(desired)
                       : "memory", "cc");
#else
  // cmpxchg8b compares edx:eax and stores ecx:ebx; ebx may hold the GOT
  // pointer, so the low half travels in esi and is swapped in and out.
  uint32_t low = static_cast<uint32_t>(desired);
  uint32_t high = static_cast<uint32_t>(desired >> 32);
  // The address is pinned to edi so that it cannot be formed from ebx.
  __asm__ __volatile__(
      "xchgl %%ebx, %[low]\n\t"
      "lock cmpxchg8b (%[address])\n\t"
      "xchgl %%ebx, %[low]"
      : "+A"(seen), [low] "+S"(low)
      : [address] "D"(word), "c"(high)
      : "memory", "cc");
#endif
  bool swapped = seen == *expected;
  *expected = seen;
  return swapped;
}

#if defined(__x86_64__)
bool cpuHasCmpxchg16b() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_CMPXCHG16B) != 0;
}

// The same for the aligned 16-byte block at `block` (cmpxchg16b).
bool swapBlock(uintptr_t block, uint64_t (&expected)[2], const uint64_t (&desired)[2]) {
  uint64_t low = expected[0];
  uint64_t high = expected[1];
  bool swapped = false;
  __asm__ __volatile__("lock cmpxchg16b %1\n\tsete %0"
                       : "=q"(swapped), "+m"(*reinterpret_cast<volatile __int128*>(block)),
                         "+a"(low), "+d"(high)
                       : "b"(desired[0]), "c"(desired[1])
                       : "memory", "cc");
  expected[0] = low;
  expected[1] = high;
  return swapped;
}
#endif

// Bytes written by one compare-and-swap: 16 where the CPU has cmpxchg16b
// (x86_64), else 8.
size_t atomicBlockLength() {
#if defined(__x86_64__)
  static const bool wide = cpuHasCmpxchg16b();
  return wide ? kBlockLength : kWordLength;
#else
  return kWordLength;
#endif
}

bool fitsOneBlock(uintptr_t address) {
  return address % atomicBlockLength() <= atomicBlockLength() - kPatchLength;
}

// Compare-and-swap of the aligned block of `length` bytes at `block`, as
// bytes.
bool swapBytes(uintptr_t block, size_t length, uint8_t* expected, const uint8_t* desired) {
  if (length == kWordLength) {
    uint64_t seen = 0;
    uint64_t want = 0;
    std::memcpy(&seen, expected, sizeof seen);
    std::memcpy(&want, desired, sizeof want);
    bool swapped = swapWord(block, &seen, want);
    std::memcpy(expected, &seen, sizeof seen);
    return swapped;
  }
#if defined(__x86_64__)
  uint64_t seen[2];
  uint64_t want[2];
  std::memcpy(seen, expected, sizeof seen);
  std::memcpy(want, desired, sizeof want);
  bool swapped = swapBlock(block, seen, want);
  std::memcpy(expected, seen, sizeof seen);
  return swapped;
#else
  return false;
#endif
}

void storeByte(uintptr_t address, uint8_t value) {
  __asm__ __volatile__("movb %1, %0"
                       : "=m"(*reinterpret_cast<volatile uint8_t*>(address))
                       : "q"(value)
                       : "memory");
}

// Replaces the 5 bytes at `address` (within one atomic block) by one
// compare-and-swap of the block; the other bytes of the block are kept as
// they are at that moment. False when the 5 bytes are not `from`.
bool swapInBlock(uintptr_t address, const uint8_t* from, const uint8_t* to) {
  const size_t length = atomicBlockLength();
  uintptr_t block = alignDown(address, length);
  size_t offset = address - block;
  uint8_t seen[kBlockLength] = {};
  uint8_t zero[kBlockLength] = {};
  swapBytes(block, length, seen, zero);  // reads the block (a zero block stays zero)
  // A retry only when a neighbouring byte of the block changed meanwhile.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (std::memcmp(seen + offset, from, kPatchLength) != 0) return false;
    uint8_t desired[kBlockLength];
    std::memcpy(desired, seen, length);
    std::memcpy(desired + offset, to, kPatchLength);
    if (swapBytes(block, length, seen, desired)) return true;
  }
  return false;
}

// Locked compare-and-swap of two bytes at any address not straddling a
// cache line (where x86 makes the locked access atomic).
bool swapPair(uintptr_t address, uint16_t expected, uint16_t desired) {
  uint16_t seen = expected;
  __asm__ __volatile__("lock cmpxchgw %w2, %1"
                       : "+a"(seen), "+m"(*reinterpret_cast<volatile uint16_t*>(address))
                       : "r"(desired)
                       : "memory", "cc");
  return seen == expected;
}

uint16_t pairOf(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The parked rewrite of the 5 bytes at `address` from `from` to `to`, where
// they are one instruction before and after: the first two bytes become a
// jump to itself, which holds entering threads; the last three are written;
// the first two become the new instruction's. With `live`, every CPU is
// serialised (or the step left to settle) after each step, so that none
// decodes bytes of two different instructions.
bool rewriteParked(uintptr_t address, const uint8_t* from, const uint8_t* to, bool live) {
  if (std::memcmp(reinterpret_cast<const void*>(address), from, kPatchLength) != 0) return false;
  sigset_t blocked;
  sigset_t saved;
  sigfillset(&blocked);
  const int synchronous[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
  for (int s : synchronous) sigdelset(&blocked, s);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  // From here to the last swap: no calls but raw system calls.
  bool ok = swapPair(address, pairOf(from), kParkBytes);
  if (ok) {
    if (live) settle();
    for (size_t i = 2; i < kPatchLength; ++i) storeByte(address + i, to[i]);
    if (live) settle();
    ok = swapPair(address, kParkBytes, pairOf(to));
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return ok;
}

// The mappings of the pages of a span of code, read from the memory map in
// one pass: an install reads the map once for what it checks and writes.
class CodePages {
 public:
  // The smallest page is 4 KiB.
  static constexpr size_t kMaxPages = kMaxScannedFunction / 4096 + 2;

  void read(uintptr_t start, size_t length) {
    page_ = hook::pageSize();
    first_ = alignDown(start, page_);
    count_ = 0;
    for (uintptr_t p = first_; p < start + length && count_ < kMaxPages; p += page_)
      pages_[count_++] = p;
    hook::findMappings(pages_, count_, mappings_);
  }

  // The mapping of the page holding `address`; nullptr outside the span or
  // where nothing is mapped.
  const Mapping* holding(uintptr_t address) const {
    if (address < first_) return nullptr;
    size_t i = (address - first_) / page_;
    return i < count_ && mappings_[i].found ? &mappings_[i] : nullptr;
  }

  // Every page of [start, start + length) lies in the span, mapped readable
  // and executable (a patched page of a library may have become a mapping of
  // its own).
  bool allCode(uintptr_t start, size_t length) const {
    if (length == 0) return false;
    for (uintptr_t p = alignDown(start, page_); p < start + length; p += page_) {
      const Mapping* m = holding(p);
      if (m == nullptr || (m->prot & (PROT_READ | PROT_EXEC)) != (PROT_READ | PROT_EXEC))
        return false;
    }
    return true;
  }

 private:
  size_t page_ = 4096;
  uintptr_t first_ = 0;
  size_t count_ = 0;
  uintptr_t pages_[kMaxPages] = {};
  Mapping mappings_[kMaxPages];
};

// Rewrites the 5 bytes at the record's site from `from` to `to`, with their
// pages made writable (and kept executable) for the length of the write and
// their protections restored afterwards: one compare-and-swap where they fit
// one atomic block, else parked.
HookStatus rewritePatch(const HookRecord& record, const uint8_t* from, const uint8_t* to,
                        bool live, const CodePages* known = nullptr) RISK_REQUIRES(gHooksMutex) {
  size_t page = hook::pageSize();
  uintptr_t first = record.atomic ? alignDown(record.site, atomicBlockLength()) : record.site;
  uintptr_t last =
      record.atomic ? first + atomicBlockLength() - 1 : record.site + kPatchLength - 1;
  uintptr_t pages[2] = {alignDown(first, page), alignDown(last, page)};
  size_t pageCount = pages[1] == pages[0] ? 1 : 2;
  Mapping mappings[2];
  size_t fromKnown = 0;
  for (; known != nullptr && fromKnown < pageCount; ++fromKnown) {
    const Mapping* m = known->holding(pages[fromKnown]);
    if (m == nullptr) break;
    mappings[fromKnown] = *m;
  }
  if (fromKnown < pageCount) hook::findMappings(pages, pageCount, mappings);
  for (size_t i = 0; i < pageCount; ++i) {
    if (!mappings[i].found) return HookStatus::kNotCode;
  }
  size_t opened = 0;
  for (; opened < pageCount; ++opened) {
    int prot = mappings[opened].prot | PROT_READ | PROT_WRITE | PROT_EXEC;
    if (sys::mprotect(reinterpret_cast<void*>(pages[opened]), page, prot) != 0) break;
  }
  bool written = false;
  if (opened == pageCount) {
    written = record.atomic ? swapInBlock(record.site, from, to)
                            : rewriteParked(record.site, from, to, live);
  }
  bool restored = true;
  for (size_t i = opened; i-- > 0;) {
    if (sys::mprotect(reinterpret_cast<void*>(pages[i]), page, mappings[i].prot) != 0)
      restored = false;
  }
  syncCores();
  if (!restored) {
    RiskLog(kLogError, "inline hook at %p: page protection not restored",
            reinterpret_cast<void*>(record.site));
  }
  if (opened != pageCount) return HookStatus::kProtectFailed;
  return written ? HookStatus::kOk : HookStatus::kCodeChanged;
}

HookRecord* findActive(uintptr_t target) RISK_REQUIRES(gHooksMutex) {
  for (size_t i = 0; i < gHookCount; ++i) {
    if (gHooks[i].active && gHooks[i].target == target) return &gHooks[i];
  }
  return nullptr;
}

// The addresses the slot must reach with 32-bit displacements (x86_64).
void reachWindow(const DisplacedCode& displaced, uintptr_t* low, uintptr_t* high) {
#if defined(__x86_64__)
  uintptr_t lowest = displaced.origin;
  uintptr_t highest = displaced.origin + displaced.length;
  for (size_t i = 0; i < displaced.count; ++i) {
    const hook::DisplacedInstruction& d = displaced.instructions[i];
    if (d.kind != hook::InstructionKind::kRipRelative) continue;
    if (d.destination < lowest) lowest = d.destination;
    if (d.destination > highest) highest = d.destination;
  }
  *low = highest > kReach ? highest - kReach : 0;
  *high = lowest < UINTPTR_MAX - kReach ? lowest + kReach : UINTPTR_MAX;
#else
  (void)displaced;
  *low = 0;
  *high = UINTPTR_MAX;
#endif
}

// For running code whose displaced prologue is several instructions: the
// site past the frame set-up, with the one instruction there displaced
// instead. `code` holds `available` bytes from the target.
HookStatus findStopFreeSite(uintptr_t target, const uint8_t* code, size_t available,
                            size_t codeSize, const CodePages& pages, FrameSetup* setup,
                            DisplacedCode* displaced, size_t* failOffset) {
  *failOffset = 0;
  // Only a function of known size can be checked for branches into the set-up.
  if (codeSize == 0 || codeSize > kMaxScannedFunction || !pages.allCode(target, codeSize))
    return HookStatus::kNotStopFree;
  HookStatus status = hook::analyzeFrameSetup(code, available, setup);
  if (status != HookStatus::kOk) {
    *failOffset = setup->failOffset;
    return HookStatus::kNotStopFree;
  }
  status = hook::analyzeCode(code + setup->length, available - setup->length,
                             target + setup->length, codeSize - setup->length, displaced);
  if (status != HookStatus::kOk) {
    *failOffset = setup->length + displaced->failOffset;
    return status;
  }
  // A branch to the site or into the set-up would reach the adapter from a
  // state the set-up did not make.
  size_t at = 0;
  status = hook::findBranchInto(reinterpret_cast<const uint8_t*>(target), codeSize, target,
                                target + setup->length + displaced->length, &at);
  if (status != HookStatus::kOk) {
    *failOffset = at;
    return HookStatus::kNotStopFree;
  }
  return HookStatus::kOk;
}

HookStatus install(uintptr_t target, uintptr_t replacement, void** original, size_t codeSize,
                   CodeUse use, size_t* failOffset) RISK_REQUIRES(gHooksMutex) {
  if (findActive(target) != nullptr) return HookStatus::kAlreadyHooked;
  if (gHookCount == kMaxInlineHooks) return HookStatus::kTableFull;

  // What the install reads and writes: the function (when its size is known
  // and it may be decoded whole), at least the bytes of any patch site.
  uint8_t code[kMaxFrameSetupLength + kMaxDisplacedLength];
  const size_t patchSpan = kMaxFrameSetupLength + kPatchLength + kBlockLength;
  CodePages pages;
  pages.read(target, codeSize <= kMaxScannedFunction && codeSize > patchSpan ? codeSize : patchSpan);
  const Mapping* mapping = pages.holding(target);
  if (mapping == nullptr ||
      (mapping->prot & (PROT_READ | PROT_EXEC)) != (PROT_READ | PROT_EXEC)) {
    return HookStatus::kNotCode;
  }
  size_t available = mapping->end - target < sizeof code ? mapping->end - target : sizeof code;
  std::memcpy(code, reinterpret_cast<const void*>(target), available);
  DisplacedCode displaced;
  HookStatus status = hook::analyzeCode(code, available, target, codeSize, &displaced);
  if (status != HookStatus::kOk) {
    *failOffset = displaced.failOffset;
    return status;
  }
  FrameSetup setup;
  if (displaced.count > 1 && use == CodeUse::kMayRun) {
    status = findStopFreeSite(target, code, available, codeSize, pages, &setup, &displaced,
                              failOffset);
    if (status != HookStatus::kOk) return status;
  }

  HookRecord record{};
  record.target = target;
  record.site = target + setup.length;
  record.atomic = fitsOneBlock(record.site);
  // The parked entry is two bytes swapped at once: within one cache line.
  if (!record.atomic && record.site % kCacheLine == kCacheLine - 1) {
    *failOffset = setup.length;
    return HookStatus::kUnrelocatable;
  }

  uintptr_t low = 0;
  uintptr_t high = 0;
  reachWindow(displaced, &low, &high);
  uint8_t* slot = hook::allocateCodeSlot(low, high, record.site);
  if (slot == nullptr) return HookStatus::kNoMemory;
  uintptr_t slotAddress = reinterpret_cast<uintptr_t>(slot);

  // The slot: the adapter (the set-up taken back, then a jump to the
  // replacement; on x86_64 always there, as the relay that lets the patch's
  // rel32 reach any replacement), then the entry (the set-up again, the
  // displaced code relocated, a jump back).
  uint8_t image[kCodeSlotSize];
  std::memset(image, 0xcc, sizeof image);
  const bool adapter = kLongMode || setup.length > 0;
  size_t entryOffset = 0;
  if (adapter) {
    std::memcpy(image, setup.undo, setup.undoLength);
    size_t jump = hook::writeJump(slotAddress + setup.undoLength, replacement,
                                  image + setup.undoLength, sizeof image - setup.undoLength);
    if (jump == 0) return HookStatus::kUnrelocatable;
    entryOffset = alignUp(setup.undoLength + jump, kEntryAlignment);
  }
  if (entryOffset + setup.length >= sizeof image) return HookStatus::kUnrelocatable;
  record.entry = slotAddress + entryOffset;
  std::memcpy(image + entryOffset, code, setup.length);
  const size_t relocatedAt = entryOffset + setup.length;
  size_t relocated = 0;
  status = hook::relocateCode(code + setup.length, displaced, record.entry + setup.length,
                              image + relocatedAt, sizeof image - relocatedAt, &relocated);
  if (status != HookStatus::kOk) return status;
  if (!hook::writeCodeSlot(slot, image, relocatedAt + relocated))
    return HookStatus::kProtectFailed;

  // The patch: jmp rel32 to the adapter, or (i386 without a set-up) to the
  // replacement.
  uintptr_t jumpTo = adapter ? slotAddress : replacement;
  uint8_t jump[kPatchLength];
  if (hook::writeJump(record.site, jumpTo, jump, sizeof jump) != kPatchLength)
    return HookStatus::kUnrelocatable;
  std::memcpy(record.original, code + setup.length, kPatchLength);
  std::memcpy(record.patched, jump, kPatchLength);

  // A replacement still running for an earlier hook may read *original:
  // it only ever sees a working entry.
  void* previous = __atomic_load_n(original, __ATOMIC_ACQUIRE);
  __atomic_store_n(original, reinterpret_cast<void*>(record.entry), __ATOMIC_RELEASE);
  status = rewritePatch(record, record.original, record.patched, use == CodeUse::kMayRun, &pages);
  if (status != HookStatus::kOk) {
    __atomic_store_n(original, previous, __ATOMIC_RELEASE);
    return status;
  }
  record.active = true;
  gHooks[gHookCount++] = record;
  return HookStatus::kOk;
}

}  // namespace

HookStatus installInlineHook(void* target, void* replacement, void** original, size_t codeSize,
                             CodeUse use) {
  HookStatus status = HookStatus::kInvalidArgument;
  size_t failOffset = 0;
  if (target != nullptr && replacement != nullptr && original != nullptr && target != replacement) {
    startSerialiser();
    MutexLock lock(gHooksMutex);
    status = install(reinterpret_cast<uintptr_t>(target), reinterpret_cast<uintptr_t>(replacement),
                     original, codeSize, use, &failOffset);
  }
  if (status != HookStatus::kOk) {
    RiskLog(kLogError, "inline hook at %p refused: %s (at +%zu)", target, hookStatusName(status),
            failOffset);
  }
  return status;
}

uintptr_t inlineHookSite(void* target) {
  MutexLock lock(gHooksMutex);
  const HookRecord* record = findActive(reinterpret_cast<uintptr_t>(target));
  return record != nullptr ? record->site : 0;
}

HookStatus removeInlineHook(void* target) {
  HookStatus status = HookStatus::kNotHooked;
  {
    MutexLock lock(gHooksMutex);
    HookRecord* record = findActive(reinterpret_cast<uintptr_t>(target));
    if (record != nullptr) {
      status = rewritePatch(*record, record->patched, record->original, true);
      if (status == HookStatus::kOk) record->active = false;
    }
  }
  if (status != HookStatus::kOk) {
    RiskLog(kLogError, "inline hook at %p not removed: %s", target, hookStatusName(status));
  }
  return status;
}

}  // namespace risk
