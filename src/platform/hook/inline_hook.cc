#include "platform/hook/inline_hook.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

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
  }
  return "unknown";
}

namespace {

using hook::DisplacedCode;
using hook::kCodeSlotSize;
using hook::kMaxDisplacedLength;
using hook::kPatchLength;
using hook::Mapping;

#if defined(__x86_64__)
constexpr bool kUseRelay = true;
// Offset of the trampoline in its slot: the relay (jmp [rip+0]; dq
// replacement) comes first.
constexpr size_t kEntryOffset = 16;
// How far slot addresses may lie from what they must reach with rel32,
// leaving room for the slot's own length.
constexpr uintptr_t kReach = 0x7fff0000u;
#else
constexpr bool kUseRelay = false;
constexpr size_t kEntryOffset = 0;
#endif

constexpr size_t kWordLength = 8;
constexpr uint16_t kParkBytes = 0xfeeb;  // EB FE: jmp to itself
constexpr size_t kCacheLine = 64;
// How long entering threads are held at the parked entry, so that threads
// running inside the displaced instructions leave them, before the rest of
// the patch is written.
constexpr long kSettleNanoseconds = 1000000;

// membarrier commands (linux/membarrier.h).
constexpr int kMembarrierQuery = 0;
constexpr int kMembarrierSyncCore = 1 << 5;
constexpr int kMembarrierRegisterSyncCore = 1 << 6;

// One installation: the 5 bytes at the target before and after the patch,
// and how they are written.
struct HookRecord {
  uintptr_t target;
  uintptr_t entry;
  bool inOneWord;  // the 5 bytes lie in one aligned 8-byte word
  bool settle;     // the displaced code is more than one instruction
  bool active;
  uint8_t original[kPatchLength];
  uint8_t patched[kPatchLength];
};

Mutex gHooksMutex;
HookRecord gHooks[kMaxInlineHooks] RISK_GUARDED_BY(gHooksMutex);
size_t gHookCount RISK_GUARDED_BY(gHooksMutex) = 0;
// 0 not yet asked, 1 SYNC_CORE registered, -1 not available.
int gSyncCore RISK_GUARDED_BY(gHooksMutex) = 0;

uintptr_t alignDown(uintptr_t value, uintptr_t alignment) { return value & ~(alignment - 1); }

void prepareSyncCore() RISK_REQUIRES(gHooksMutex) {
  if (gSyncCore != 0) return;
  long commands = sys::membarrier(kMembarrierQuery, 0);
  bool usable = commands > 0 && (commands & kMembarrierSyncCore) != 0 &&
                sys::membarrier(kMembarrierRegisterSyncCore, 0) == 0;
  gSyncCore = usable ? 1 : -1;
}

// Makes every CPU that runs a thread of this process execute a serialising
// instruction, so none goes on with stale instruction bytes.
void syncCores() RISK_REQUIRES(gHooksMutex) {
  if (gSyncCore == 1) sys::membarrier(kMembarrierSyncCore, 0);
}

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

void storeByte(uintptr_t address, uint8_t value) {
  __asm__ __volatile__("movb %1, %0"
                       : "=m"(*reinterpret_cast<volatile uint8_t*>(address))
                       : "q"(value)
                       : "memory");
}

// Replaces the 5 bytes at `address` (within one aligned word) by one
// compare-and-swap of the word; the other bytes of the word are kept as they
// are at that moment. False when the 5 bytes are not `from`.
bool swapInWord(uintptr_t address, const uint8_t* from, const uint8_t* to) {
  uintptr_t word = alignDown(address, kWordLength);
  size_t offset = address - word;
  uint64_t seen = 0;
  swapWord(word, &seen, 0);  // reads the word (a zero word stays zero)
  // A retry only when a neighbouring byte of the word changed meanwhile.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t bytes[kWordLength];
    std::memcpy(bytes, &seen, sizeof bytes);
    if (std::memcmp(bytes + offset, from, kPatchLength) != 0) return false;
    std::memcpy(bytes + offset, to, kPatchLength);
    uint64_t desired = 0;
    std::memcpy(&desired, bytes, sizeof desired);
    if (swapWord(word, &seen, desired)) return true;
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

// The parked rewrite of the 5 bytes at `address` from `from` to `to`: the
// first two bytes become a jump to itself, which holds entering threads;
// after an optional pause (`settle`) the last three are written, then the
// first two.
bool rewriteParked(uintptr_t address, const uint8_t* from, const uint8_t* to, bool settle)
    RISK_REQUIRES(gHooksMutex) {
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
    syncCores();
    if (settle) sys::nanosleep(0, kSettleNanoseconds);
    for (size_t i = 2; i < kPatchLength; ++i) storeByte(address + i, to[i]);
    syncCores();
    ok = swapPair(address, kParkBytes, pairOf(to));
    syncCores();
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return ok;
}

// Rewrites the 5 bytes at the record's target from `from` to `to`, with
// their pages made writable (and kept executable) for the length of the
// write and their protections restored afterwards.
//  - Installing over more than one instruction: parked, with a pause, so
//    that no thread is left between two displaced instructions.
//  - Otherwise (one displaced instruction, or taking the patch away, which
//    is one jmp): one compare-and-swap of the aligned word where the bytes
//    fit in one, else parked without a pause.
HookStatus rewritePatch(const HookRecord& record, const uint8_t* from, const uint8_t* to,
                        bool installing) RISK_REQUIRES(gHooksMutex) {
  bool settle = installing && record.settle;
  bool parked = settle || !record.inOneWord;
  size_t page = hook::pageSize();
  uintptr_t first = alignDown(record.target, kWordLength);
  uintptr_t last = record.inOneWord ? first + kWordLength - 1 : record.target + kPatchLength - 1;
  uintptr_t pages[2] = {alignDown(first, page), alignDown(last, page)};
  size_t pageCount = pages[1] == pages[0] ? 1 : 2;
  Mapping mappings[2];
  hook::findMappings(pages, pageCount, mappings);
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
    written = parked ? rewriteParked(record.target, from, to, settle)
                     : swapInWord(record.target, from, to);
  }
  bool restored = true;
  for (size_t i = opened; i-- > 0;) {
    if (sys::mprotect(reinterpret_cast<void*>(pages[i]), page, mappings[i].prot) != 0)
      restored = false;
  }
  syncCores();
  if (!restored) {
    RiskLog(kLogError, "inline hook at %p: page protection not restored",
            reinterpret_cast<void*>(record.target));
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

HookStatus install(uintptr_t target, uintptr_t replacement, void** original, size_t codeSize,
                   size_t* failOffset) RISK_REQUIRES(gHooksMutex) {
  if (findActive(target) != nullptr) return HookStatus::kAlreadyHooked;
  if (gHookCount == kMaxInlineHooks) return HookStatus::kTableFull;

  Mapping mapping;
  hook::findMappings(&target, 1, &mapping);
  if (!mapping.found || (mapping.prot & (PROT_READ | PROT_EXEC)) != (PROT_READ | PROT_EXEC)) {
    return HookStatus::kNotCode;
  }
  uint8_t code[kMaxDisplacedLength];
  size_t available = mapping.end - target < sizeof code ? mapping.end - target : sizeof code;
  std::memcpy(code, reinterpret_cast<const void*>(target), available);
  DisplacedCode displaced;
  HookStatus status = hook::analyzeCode(code, available, target, codeSize, &displaced);
  if (status != HookStatus::kOk) {
    *failOffset = displaced.failOffset;
    return status;
  }

  HookRecord record{};
  record.target = target;
  record.inOneWord = target % kWordLength <= kWordLength - kPatchLength;
  record.settle = displaced.count > 1;
  // The parked entry is two bytes swapped at once: within one cache line.
  if ((record.settle || !record.inOneWord) && target % kCacheLine == kCacheLine - 1) {
    return HookStatus::kUnrelocatable;
  }

  uintptr_t low = 0;
  uintptr_t high = 0;
  reachWindow(displaced, &low, &high);
  uint8_t* slot = hook::allocateCodeSlot(low, high, target);
  if (slot == nullptr) return HookStatus::kNoMemory;
  uintptr_t slotAddress = reinterpret_cast<uintptr_t>(slot);
  record.entry = slotAddress + kEntryOffset;

  uint8_t image[kCodeSlotSize];
  std::memset(image, 0xcc, sizeof image);
  if (kUseRelay) hook::writeJump(slotAddress, replacement, image, kEntryOffset);
  size_t relocated = 0;
  status = hook::relocateCode(code, displaced, record.entry, image + kEntryOffset,
                              sizeof image - kEntryOffset, &relocated);
  if (status != HookStatus::kOk) return status;
  if (!hook::writeCodeSlot(slot, image, kEntryOffset + relocated))
    return HookStatus::kProtectFailed;

  // The patch: jmp rel32 to the relay (x86_64) or the replacement (i386).
  uintptr_t jumpTo = kUseRelay ? slotAddress : replacement;
  uint8_t jump[kPatchLength];
  if (hook::writeJump(target, jumpTo, jump, sizeof jump) != kPatchLength)
    return HookStatus::kUnrelocatable;
  std::memcpy(record.original, code, kPatchLength);
  std::memcpy(record.patched, jump, kPatchLength);

  prepareSyncCore();
  // A replacement still running for an earlier hook may read *original:
  // it only ever sees a working entry.
  void* previous = __atomic_load_n(original, __ATOMIC_ACQUIRE);
  __atomic_store_n(original, reinterpret_cast<void*>(record.entry), __ATOMIC_RELEASE);
  status = rewritePatch(record, record.original, record.patched, true);
  if (status != HookStatus::kOk) {
    __atomic_store_n(original, previous, __ATOMIC_RELEASE);
    return status;
  }
  record.active = true;
  gHooks[gHookCount++] = record;
  return HookStatus::kOk;
}

}  // namespace

HookStatus installInlineHook(void* target, void* replacement, void** original, size_t codeSize) {
  HookStatus status = HookStatus::kInvalidArgument;
  size_t failOffset = 0;
  if (target != nullptr && replacement != nullptr && original != nullptr && target != replacement) {
    MutexLock lock(gHooksMutex);
    status = install(reinterpret_cast<uintptr_t>(target), reinterpret_cast<uintptr_t>(replacement),
                     original, codeSize, &failOffset);
  }
  if (status != HookStatus::kOk) {
    RiskLog(kLogError, "inline hook at %p refused: %s (at +%zu)", target, hookStatusName(status),
            failOffset);
  }
  return status;
}

HookStatus removeInlineHook(void* target) {
  HookStatus status = HookStatus::kNotHooked;
  {
    MutexLock lock(gHooksMutex);
    HookRecord* record = findActive(reinterpret_cast<uintptr_t>(target));
    if (record != nullptr) {
      status = rewritePatch(*record, record->patched, record->original, false);
      if (status == HookStatus::kOk) record->active = false;
    }
  }
  if (status != HookStatus::kOk) {
    RiskLog(kLogError, "inline hook at %p not removed: %s", target, hookStatusName(status));
  }
  return status;
}

}  // namespace risk
