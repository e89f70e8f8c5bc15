// Results of the inline-hook engine (platform/hook/inline_hook.h) and of its
// instruction relocator.
#ifndef RISK_PLATFORM_HOOK_HOOK_STATUS_H_
#define RISK_PLATFORM_HOOK_HOOK_STATUS_H_

namespace risk {

enum class HookStatus : int {
  kOk = 0,
  kInvalidArgument,  // null target, replacement or entry pointer, or target == replacement
  kAlreadyHooked,    // this engine has an active hook at the target
  kNotHooked,        // removal: no active hook at the target
  kTableFull,        // the engine's fixed table of hooks is used up
  kNotCode,          // the target is not in a mapped, executable region
  kTooShort,         // the code ends (return, jump, trap, end of function) before the patch does
  kBranchIntoPatch,  // a displaced instruction branches into, or reads, the displaced bytes
  kUndecodable,      // the decoder does not know an instruction (or it runs off the mapping)
  kUnrelocatable,    // an instruction that cannot be moved safely (e.g. a 16-bit branch)
  kNoMemory,         // no executable memory could be had (within reach of the target)
  kProtectFailed,    // the page protection could not be changed
  kCodeChanged,      // the target's bytes changed while the engine was working on them
  kNotStopFree,      // no patch that a thread running the code meanwhile could not tear
};

// A short stable text for logs and test messages.
const char* hookStatusName(HookStatus status);

}  // namespace risk

#endif  // RISK_PLATFORM_HOOK_HOOK_STATUS_H_
