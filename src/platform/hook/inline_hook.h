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
//     goes live.
//  3. The patch (jmp rel32) is written with the target's pages made
//     writable and executable (never non-executable, other threads may be
//     running code there) and their protections from /proc/self/maps
//     restored afterwards:
//     - when the 5 bytes lie in one aligned 8-byte word (the usual case,
//       functions are 16-byte aligned): one atomic compare-and-swap of that
//       word, so an instruction fetch sees either all old bytes or all new;
//     - otherwise: the first two bytes are swapped atomically for a jump to
//       itself (EB FE), which holds any thread that enters meanwhile, the
//       other three bytes are written, and the first two swapped for the
//       jump's own. The installing thread blocks its asynchronous signals
//       and calls nothing but raw system calls in between, so it cannot
//       run into the held entry itself. Targets whose first two bytes
//       straddle a cache line are refused.
//     Between the steps, and after, every CPU running a thread of the
//     process is serialised (membarrier SYNC_CORE where the kernel has it).
//     What no stop-free scheme can cover: a thread suspended between two of
//     the displaced instructions at the very moment of the swap resumes
//     inside the new jump. The engine does not stop other threads to look;
//     hooks are meant to be installed once, at start-up.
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
// On success *original holds the entry; on failure it is null.
HookStatus installInlineHook(void* target, void* replacement, void** original, size_t codeSize = 0);

// Takes the hook at `target` away again. kCodeChanged, and nothing done,
// when the patch is no longer what the engine wrote.
HookStatus removeInlineHook(void* target);

}  // namespace risk

#endif  // RISK_PLATFORM_HOOK_INLINE_HOOK_H_
