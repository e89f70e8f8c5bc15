// Instruction analysis and relocation for the inline-hook engine, for the
// architecture being built (i386 or x86_64). Pure functions over byte
// buffers: nothing here maps, protects or writes live code.
//
// analyzeCode decodes (with Zydis) the instructions at the start of a
// function until they cover the patch (a 5-byte jmp rel32) and classifies
// each; relocateCode writes an equivalent of them for another address,
// followed by a jump back to the first instruction not displaced:
//   - instructions without position-dependent operands are copied;
//   - x86_64 RIP-relative operands get their displacement recomputed;
//   - a conditional branch (Jcc, JrCXZ, LOOPcc, and XBEGIN, whose abort
//     path is one) is copied with its target bent to an absolute jump to the
//     original destination;
//   - a direct jump becomes an absolute jump;
//   - a direct call becomes "push the original return address; jump to the
//     callee", so the callee returns into the original code after the call
//     (which the patch does not touch: a call ends at or after the patch);
//     this also keeps i386 PC thunks ("call __x86.get_pc_thunk.bx") correct,
//     and ends the displaced code there.
// Refused: a relative branch, or a RIP-relative memory access, into the
// displaced bytes (kBranchIntoPatch); code that ends (return, jump, int3,
// ud2, hlt, end of the function's known size) before the patch does
// (kTooShort); unknown instructions (kUndecodable); 16-bit branches, other
// relative instructions, EIP-relative operands and displacements out of
// reach (kUnrelocatable).
#ifndef RISK_PLATFORM_HOOK_CODE_RELOCATOR_H_
#define RISK_PLATFORM_HOOK_CODE_RELOCATOR_H_

#include <cstddef>
#include <cstdint>

#include "platform/hook/hook_status.h"

namespace risk {
namespace hook {

// The patch written at a hooked function: jmp rel32.
constexpr size_t kPatchLength = 5;
// Bytes analyzeCode may look at: the patch less one plus the longest instruction.
constexpr size_t kMaxDisplacedLength = kPatchLength - 1 + 15;
// Room for the relocated code of any accepted prologue, jump back included.
constexpr size_t kMaxRelocatedLength = 112;
// Instructions in a displaced prologue (each at least one byte).
constexpr size_t kMaxDisplacedInstructions = kPatchLength;

enum class InstructionKind : uint8_t {
  kCopy,         // position-independent: copied as is
  kRipRelative,  // x86_64 memory operand relative to RIP
  kCondBranch,   // relative conditional branch
  kJump,         // relative unconditional jump
  kCall,         // relative call
};

struct DisplacedInstruction {
  uint8_t offset = 0;  // from the start of the function
  uint8_t length = 0;
  InstructionKind kind = InstructionKind::kCopy;
  uint8_t fieldOffset = 0;    // offset of the rel8/rel32 or disp32 field in the instruction
  uint8_t fieldSize = 0;      // its size in bytes
  uintptr_t destination = 0;  // branch target, or the address a RIP-relative operand names
};

struct DisplacedCode {
  uintptr_t origin = 0;  // address the bytes were taken from
  size_t length = 0;     // bytes displaced (>= kPatchLength)
  size_t count = 0;
  DisplacedInstruction instructions[kMaxDisplacedInstructions];
  bool endsFlow = false;  // the last one does not fall through: no jump back
  size_t failOffset = 0;  // on refusal: offset of the instruction refused
};

// Decodes `available` bytes of `code`, which are the bytes at address
// `origin`. codeSize is the function's size when known (0 when not).
HookStatus analyzeCode(const uint8_t* code, size_t available, uintptr_t origin, size_t codeSize,
                       DisplacedCode* out);

// Writes the relocated form of `displaced` (whose bytes are `code`) as it
// will run at address `destination` into out[0, capacity); *written gets its
// length. kUnrelocatable when a displacement does not reach from there or the
// room is too small.
HookStatus relocateCode(const uint8_t* code, const DisplacedCode& displaced, uintptr_t destination,
                        uint8_t* out, size_t capacity, size_t* written);

// Writes a jump from `from` to `to` (rel32 where it reaches, else, on
// x86_64, jmp [rip+0] with the address after it); returns its length, 0 when
// capacity is too small.
size_t writeJump(uintptr_t from, uintptr_t to, uint8_t* out, size_t capacity);

}  // namespace hook
}  // namespace risk

#endif  // RISK_PLATFORM_HOOK_CODE_RELOCATOR_H_
