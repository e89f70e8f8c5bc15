// Instruction length decoder of the inline-hook engine: for one x86 or
// x86-64 instruction it finds the length, the fields the relocator rewrites
// (the relative branch field, the ModRM displacement) and the role the
// instruction plays in control flow. It knows nothing of registers or
// operand meanings beyond that.
//
// Legacy prefixes, REX, the one-byte map, the 0F, 0F38 and 0F3A maps,
// ModRM/SIB/displacement (32/64-bit and 16-bit addressing), immediates
// (operand and address size, moffs, ENTER, far pointers) and VEX (C4/C5) are
// decoded. EVEX, XOP, 3DNow!, privileged register moves and every encoding
// whose length is not certain (on all processors) are refused: the caller
// then leaves the code alone rather than guess.
//
// Pure function over a byte buffer: no state, no lock, any thread.
#ifndef RISK_PLATFORM_HOOK_INSN_DECODER_H_
#define RISK_PLATFORM_HOOK_INSN_DECODER_H_

#include <cstddef>
#include <cstdint>

namespace risk {
namespace hook {

// The longest instruction the processor accepts.
constexpr size_t kMaxInstructionLength = 15;

enum class FlowRole : uint8_t {
  kNone,        // execution goes on to the next instruction
  kEnds,        // execution does not go on to the next byte
  kCondBranch,  // a relative branch taken or not
  kJump,        // a branch always taken (ends the flow too); relative or not
  kCall,        // a call, relative or not
};

struct DecodedInstruction {
  uint8_t length = 0;
  FlowRole flow = FlowRole::kNone;
  uint8_t operandBits = 0;     // 16, 32 or 64 as 66h and REX.W make it (the opcodes that
                               //   default to 64 bits in 64-bit mode are not told apart)
  uint8_t addressBits = 0;     // 16, 32 or 64: the address size of a memory operand
  bool hasModrm = false;
  uint8_t modrm = 0;
  bool ripRelative = false;    // 64-bit mode ModRM mod 00 r/m 101 (RIP-, or with 67h EIP-relative)
  bool addressOnly = false;    // lea: the memory operand is computed, never accessed
  uint8_t dispOffset = 0;      // ModRM displacement or moffs field: offset in the instruction
  uint8_t dispSize = 0;        //   and its size in bytes (0: none)
  int64_t disp = 0;            //   sign-extended
  uint8_t immOffset = 0;       // immediate bytes (all of them: ENTER and far pointers have two)
  uint8_t immSize = 0;
  uint8_t relOffset = 0;       // relative branch field (part of the immediate bytes)
  uint8_t relSize = 0;         //   1 or 4 (0: none)
  int64_t rel = 0;             //   sign-extended: the target is the next instruction plus this
};

// Decodes the instruction at `code`, of which `available` bytes may be read,
// in 64-bit mode (longMode) or 32-bit protected mode. False when the bytes
// are not an instruction this decoder knows with certainty, or are cut
// short; *out is then unspecified.
bool decodeInstruction(const uint8_t* code, size_t available, bool longMode,
                       DecodedInstruction* out);

}  // namespace hook
}  // namespace risk

#endif  // RISK_PLATFORM_HOOK_INSN_DECODER_H_
