// Instruction analysis and relocation for the inline-hook engine, for the
// architecture being built (i386 or x86_64). Pure functions over byte
// buffers: nothing here maps, protects or writes live code.
//
// analyzeCode decodes (insn_decoder.h) the instructions at the start of a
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
//
// analyzeFrameSetup and findBranchInto serve the stop-free patch of a
// function whose first instruction is shorter than the patch: the patch goes
// on the first instruction of at least kPatchLength bytes after the frame
// set-up, and a small adapter takes the set-up back before the replacement
// runs (inline_hook.h).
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

// The longest frame set-up the stop-free patch looks past, and the longest
// code that takes it back.
constexpr size_t kMaxFrameSetupLength = 16;
constexpr size_t kMaxUndoLength = 2 * kMaxFrameSetupLength;

// Instructions at the start of a function that only set up its frame and
// can be taken back exactly, from the state after them to the state at the
// entry: push of a general register (undone by popping it), subtraction of
// an 8-bit immediate from the stack pointer (undone by lea of the stack
// pointer), moving the stack pointer to the frame pointer once the frame
// pointer is pushed (undone by that pop), endbr64/endbr32 (nothing to undo).
// None of them touches an argument register or memory above the stack
// pointer, and the flags they change are not live at a function's entry.
struct FrameSetup {
  size_t length = 0;  // bytes of set-up: the patch site's offset in the function
  size_t count = 0;   // set-up instructions
  uint8_t undo[kMaxUndoLength] = {};
  size_t undoLength = 0;  // code that takes the set-up back, last instruction first
  size_t failOffset = 0;  // on refusal: the instruction that ends the search
};

// Finds the set-up before the first instruction of at least kPatchLength
// bytes in `available` bytes of `code`: kOk (an empty set-up when the first
// instruction is that long), or kNotStopFree (an instruction of another
// kind comes first, or the set-up is longer than kMaxFrameSetupLength), or
// kUndecodable.
HookStatus analyzeFrameSetup(const uint8_t* code, size_t available, FrameSetup* out);

// Decodes the whole function `code` (`size` bytes at `origin`) instruction
// by instruction and looks for a direct branch or call whose destination
// lies in (origin, end): kOk when there is none, kBranchIntoPatch when
// there is (*failOffset: its offset), kUndecodable when the function does
// not decode to its end. Indirect branches are not seen.
HookStatus findBranchInto(const uint8_t* code, size_t size, uintptr_t origin, uintptr_t end,
                          size_t* failOffset);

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
