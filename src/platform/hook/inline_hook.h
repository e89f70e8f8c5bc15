// The inline-hook engine: redirects a function at a code address to a
// replacement and hands back an entry (a trampoline) through which the
// original function stays callable. i386 and x86_64.
//
// How a hook is made:
//  1. The first instructions of the target that cover the 5-byte patch are
//     decoded and relocated into a trampoline slot (code_relocator.h,
//     code_memory.h), followed by a jump back to the rest of the original.
//     On x86_64 the slot lies within reach of rel32 from the target (and of
//     every RIP-relative operand it carries) and begins with an absolute
//     jump to the replacement, so the replacement may live anywhere; on
//     i386 the patch jumps to the replacement directly.
//  2. *original is set to the entry, with release order, before the patch
//     goes live (and put back as it was if the patch cannot be written).
//  3. The patch (jmp rel32) is written with the target's pages made
//     writable and executable (never non-executable, other threads may be
//     running code there) and their protections from /proc/self/maps
//     restored afterwards, in one of two stop-free ways:
//     - word swap: one atomic compare-and-swap of the aligned 8-byte word
//       that holds the 5 bytes, so an instruction fetch sees all old bytes
//       or all new;
//     - parked: the first two bytes are swapped atomically for a jump to
//       itself (EB FE), which holds any thread that enters meanwhile; the
//       other three are written; the first two are swapped for the jump's
//       own. The installing thread blocks its asynchronous signals and calls
//       nothing but raw system calls in between, so it cannot run into the
//       held entry itself. Targets whose first two bytes straddle a cache
//       line are refused.
//     When the displaced code is one instruction (the first is at least 5
//     bytes long) no thread can be between two displaced instructions, and
//     the patch is fully safe: word swap where the 5 bytes fit one aligned
//     word, else parked. When it is several instructions, the parked way is
//     taken and entering threads are held for 1 ms before the rest is
//     written, so that threads running inside the displaced instructions
//     leave them. Not covered there, as no stop-free scheme can cover it
//     (the engine does not stop threads to look at them): a thread
//     descheduled between two displaced instructions for longer than that,
//     and, when the first instruction is one byte long, a thread that has
//     just executed it as the jump to itself is written. Hooks are meant to
//     be installed once, at start-up. Removing a hook puts back one jmp, so
//     it is always fully safe.
//     Between the steps, and after, every CPU running a thread of the
//     process is serialised (membarrier SYNC_CORE where the kernel has it).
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
#ifndef RISK_PLATFORM_HOOK_INLINE_HOOK_H_
#define RISK_PLATFORM_HOOK_INLINE_HOOK_H_

#include <cstddef>

#include "platform/hook/hook_status.h"

namespace risk {

// Installations over the life of the process, at most (a removal does not
// give its place back).
constexpr size_t kMaxInlineHooks = 256;

// Hooks the function at `target` (the first byte of an instruction in
// readable, executable memory) so that calls go to `replacement`.
// `codeSize` is the function's size in bytes when known (for instance the
// symbol's size), 0 when not: the displaced instructions must fit in it.
// On success *original holds the entry (stored with release order before the
// patch goes live: a replacement running on another thread reads it with an
// acquire load); on failure it keeps its value.
HookStatus installInlineHook(void* target, void* replacement, void** original, size_t codeSize = 0);

// Takes the hook at `target` away again. kCodeChanged, and nothing done,
// when the patch is no longer what the engine wrote.
HookStatus removeInlineHook(void* target);

}  // namespace risk

#endif  // RISK_PLATFORM_HOOK_INLINE_HOOK_H_
