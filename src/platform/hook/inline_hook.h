// The inline-hook engine: redirects a function at a code address to a
// replacement and hands back an entry (a trampoline) through which the
// original function stays callable. i386 and x86_64.
//
// How a hook is made:
//  1. The first instructions of the target that cover the 5-byte patch are
//     decoded (code_relocator.h). For running code (CodeUse::kMayRun) the
//     patch must not be able to tear an instruction a thread is executing
//     meanwhile, which rules out displacing several instructions at the
//     entry: a thread stopped between two of them would resume in the middle
//     of the jump. When the first instruction is shorter than the patch, the
//     patch site moves past the function's frame set-up (pushes of
//     registers, a small stack adjustment, the frame pointer, endbr) to the
//     first instruction of at least 5 bytes, which alone is displaced: a
//     thread anywhere in the set-up runs on into either that instruction or
//     the jump. Such a site is taken only when the function's size is known
//     and no direct branch in the function lands in the set-up or on the
//     site; otherwise kNotStopFree. With CodeUse::kNotRunning (the caller
//     knows no thread runs the code meanwhile) several instructions at the
//     entry are displaced.
//  2. The displaced code is relocated into a trampoline slot
//     (code_memory.h): the entry replays the set-up, runs the relocated
//     instruction(s) and jumps back to the rest of the original. Before the
//     entry the slot holds the adapter the patch jumps to: it takes the
//     set-up back (pops, stack adjustment), so the replacement starts with
//     the registers and stack of the function's entry, and jumps on to the
//     replacement. On x86_64 the slot lies within reach of rel32 from the
//     site (and of every RIP-relative operand it carries) and the adapter,
//     also without a set-up, jumps to the replacement absolutely, so the
//     replacement may live anywhere; on i386 without a set-up the patch
//     jumps to the replacement directly.
//  3. *original is set to the entry, with release order, before the patch
//     goes live (and put back as it was if the patch cannot be written).
//  4. The patch (jmp rel32, replacing exactly one instruction of running
//     code) is written with the site's pages made writable and executable
//     (never non-executable, other threads may be running code there) and
//     their protections from /proc/self/maps restored afterwards:
//     - block swap: one atomic compare-and-swap of the aligned block that
//       holds the 5 bytes (16 bytes with cmpxchg16b on x86_64, else 8), so
//       an instruction fetch sees all old bytes or all new;
//     - parked, where they straddle such a block: the first two bytes are
//       swapped atomically for a jump to itself (EB FE), which holds any
//       thread that enters meanwhile; the other three are written; the first
//       two are swapped for the jump's own. After each step every CPU
//       running a thread of the process is serialised (membarrier
//       SYNC_CORE), or, until that is available, the step is left to settle
//       for 1 ms. The installing thread blocks its asynchronous signals and
//       calls nothing but raw system calls in between, so it cannot run into
//       the held entry itself. Sites whose first two bytes straddle a cache
//       line are refused.
//     After the write, CPUs are serialised once more where membarrier is
//     available, so no CPU goes on with the old bytes. membarrier's SYNC_CORE
//     needs a registration that, in a process with threads, waits for an RCU
//     grace period of the kernel; the first install starts it on a detached
//     thread of its own ("risk-hook-sync", which ends once registered) and
//     never waits for it. membarrier is called only where an app may call it
//     (platform/app_syscall_filter.h: API level 29 and later; off Android
//     only without a seccomp filter); elsewhere no such thread is started,
//     nothing is ever parked on running code, and a CodeUse::kMayRun site
//     that straddles an atomic block is refused (kNotStopFree).
//     Removing a hook puts back the one instruction the jump replaced, in
//     the same way.
// What cannot be relocated safely is refused, with an error result, the
// target untouched and one line in the diagnostic log (RiskLog).
//
// Ownership and lifetime: trampolines are never freed; removing a hook
// restores the target's bytes (atomically, as above) and leaves its entry
// callable, since another thread may still be inside it. A removed target
// may be hooked again (with a new entry).
//
// Thread safety: install and remove may be called from any thread; one
// engine mutex serialises them (it is taken before code_memory's own). The
// replacement runs on whatever thread calls the target.
//
// Fork: the first install registers pthread_atfork handlers that take the
// engine mutex before a fork and release it after, in parent and child, so
// no child is ever made while a patch is half written (a parked entry would
// hold every caller of the child for good).
//
// Refusals: every refusal logs one line (RiskLog) naming the status and the
// step that failed (a refused mprotect, an unreachable address range, a
// parked write without core serialisation, ...), with errno's text where a
// system call failed.
#ifndef RISK_PLATFORM_HOOK_INLINE_HOOK_H_
#define RISK_PLATFORM_HOOK_INLINE_HOOK_H_

#include <cstddef>
#include <cstdint>

#include "platform/hook/hook_status.h"

namespace risk {

// Installations over the life of the process, at most (a removal does not
// give its place back).
constexpr size_t kMaxInlineHooks = 256;

// Whether other threads may run the target's first instructions while it
// is patched.
enum class CodeUse : unsigned char {
  kMayRun,      // running code: only a patch no thread can tear (see above)
  kNotRunning,  // no thread runs it meanwhile (not yet reachable, or a test's own code)
};

// Hooks the function at `target` (the first byte of an instruction in
// readable, executable memory) so that calls go to `replacement`.
// `codeSize` is the function's size in bytes when known (for instance the
// symbol's size), 0 when not: the displaced instructions must fit in it, and
// running code with a short first instruction is hooked only when it is
// known.
// On success *original holds the entry (stored with release order before the
// patch goes live: a replacement running on another thread reads it with an
// acquire load); on failure it keeps its value.
HookStatus installInlineHook(void* target, void* replacement, void** original, size_t codeSize = 0,
                             CodeUse use = CodeUse::kMayRun);

// Where the patch of the active hook at `target` lies (the target, or past
// its frame set-up); 0 when the engine has no active hook there.
uintptr_t inlineHookSite(void* target);

// Takes the hook at `target` away again. kCodeChanged, and nothing done,
// when the patch is no longer what the engine wrote.
HookStatus removeInlineHook(void* target);

}  // namespace risk

#endif  // RISK_PLATFORM_HOOK_INLINE_HOOK_H_
