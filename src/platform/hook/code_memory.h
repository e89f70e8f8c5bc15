// Executable memory for the inline-hook engine's trampolines, and what the
// process's memory map says about code pages.
//
// Trampolines live in fixed-size slots carved from pages this module maps
// (anonymous, read+execute). A slot is handed out once and never freed or
// reused, so a thread still running a trampoline of a removed hook is safe.
// On x86_64 a new page is searched for in the gaps of /proc/self/maps
// closest to a given address (mmap with an address hint), so that rel32
// jumps and RIP-relative operands reach; on i386 every address reaches.
//
// Thread safety: all functions may be called from any thread; the page list
// is guarded by an internal mutex, which is also held while a slot's page is
// writable, so that two writers never race on one page's protection.
#ifndef RISK_PLATFORM_HOOK_CODE_MEMORY_H_
#define RISK_PLATFORM_HOOK_CODE_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace risk {
namespace hook {

constexpr size_t kCodeSlotSize = 128;

// Why a slot could not be had or written, for the caller's log line.
struct SlotFailure {
  const char* cause = "";  // a short text naming the step that failed
  int error = 0;           // errno of the failed system call, 0 when none failed
};
// Pages this module maps at most (each holds page size / kCodeSlotSize slots).
constexpr size_t kMaxCodePages = 64;

// A slot of kCodeSlotSize bytes, every byte of which lies within
// [low, high] (inclusive), preferring addresses close to `near`; filled with
// int3. nullptr when none could be had (*why, when given, says why).
uint8_t* allocateCodeSlot(uintptr_t low, uintptr_t high, uintptr_t near,
                          SlotFailure* why = nullptr);

// Copies `length` bytes (at most kCodeSlotSize) into a slot from
// allocateCodeSlot. The page stays executable while it is written (other
// slots of it may be running) and is read+execute again afterwards.
bool writeCodeSlot(uint8_t* slot, const uint8_t* bytes, size_t length, SlotFailure* why = nullptr);

// One mapping of /proc/self/maps.
struct Mapping {
  bool found = false;
  uintptr_t start = 0;
  uintptr_t end = 0;
  int prot = 0;  // PROT_READ | PROT_WRITE | PROT_EXEC as the permission word says
};

// The mapping holding each of `count` addresses, in one pass over the map.
void findMappings(const uintptr_t* addresses, size_t count, Mapping* out);

size_t pageSize();

}  // namespace hook
}  // namespace risk

#endif  // RISK_PLATFORM_HOOK_CODE_MEMORY_H_
