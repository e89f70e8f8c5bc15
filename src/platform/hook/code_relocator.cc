#include "platform/hook/code_relocator.h"

#include <cstring>

#include "platform/hook/insn_decoder.h"

namespace risk {

namespace hook {

namespace {

#if defined(__x86_64__)
constexpr bool kLongMode = true;
// jmp qword [rip+0] followed by the 8-byte destination.
constexpr size_t kAbsoluteJumpLength = 14;
#elif defined(__i386__)
constexpr bool kLongMode = false;
// jmp rel32 reaches every address of a 32-bit space.
constexpr size_t kAbsoluteJumpLength = 5;
#else
#error "the inline-hook engine supports i386 and x86_64 only"
#endif

// Instructions after which execution does not go on to the next byte.
bool endsFlow(FlowRole role) { return role == FlowRole::kEnds || role == FlowRole::kJump; }

bool decode(const uint8_t* code, size_t available, DecodedInstruction* instruction) {
  return decodeInstruction(code, available, kLongMode, instruction);
}

// How many bytes a memory operand relative to the instruction pointer
// accesses is not decoded, so it counts as the longest single access of a
// general or vector operand.
constexpr uintptr_t kLongestAccess = 64;

bool overlaps(uintptr_t start, uintptr_t length, uintptr_t regionStart, uintptr_t regionLength) {
  // Both ranges are half-open, so ranges that merely touch do not overlap.
  return start < regionStart + regionLength && regionStart < start + length;
}

bool fitsInt32(intptr_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

void putInt32(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

void putAddress(uint8_t* at, uintptr_t value) { std::memcpy(at, &value, sizeof value); }

// Appends bytes to a bounded buffer that is to run at `base`.
class Emitter {
 public:
  Emitter(uint8_t* out, size_t capacity, uintptr_t base)
      : out_(out), capacity_(capacity), base_(base) {}

  uintptr_t here() const { return base_ + length_; }
  size_t length() const { return length_; }
  bool overflowed() const { return overflowed_; }

  // Room for n more bytes, or nullptr (and the emitter is spoilt).
  uint8_t* reserve(size_t n) {
    // length_ never exceeds capacity_, so the subtraction cannot wrap. Once a request fails, later
    // ones fail too, and callers may emit a whole sequence and check overflowed() at the end.
    if (overflowed_ || n > capacity_ - length_) {
      overflowed_ = true;
      return nullptr;
    }
    uint8_t* at = out_ + length_;
    length_ += n;
    return at;
  }

  void put(const uint8_t* bytes, size_t n) {
    if (uint8_t* at = reserve(n)) std::memcpy(at, bytes, n);
  }

  void byte(uint8_t b) { put(&b, 1); }

  // A jump of exactly kAbsoluteJumpLength bytes to `to`.
  void absoluteJump(uintptr_t to) {
    // Taken before reserve, which moves here() past the jump.
    uintptr_t from = here();
    uint8_t* at = reserve(kAbsoluteJumpLength);
    if (at == nullptr) return;
    if (kLongMode) {
      const uint8_t jmp[6] = {0xff, 0x25, 0, 0, 0, 0};
      std::memcpy(at, jmp, sizeof jmp);
      putAddress(at + sizeof jmp, to);
    } else {
      at[0] = 0xe9;
      putInt32(at + 1, static_cast<int32_t>(static_cast<uint32_t>(to - (from + 5))));
    }
  }

  // Unlike absoluteJump, takes the shortest form that reaches, so its length depends on the
  // distance and must not be assumed by code that skips over it.
  void jump(uintptr_t to) {
    if (overflowed_) return;
    size_t n = writeJump(here(), to, out_ + length_, capacity_ - length_);
    if (n == 0) {
      overflowed_ = true;
      return;
    }
    length_ += n;
  }

 private:
  uint8_t* out_;
  size_t capacity_;
  uintptr_t base_;
  size_t length_ = 0;
  bool overflowed_ = false;
};

// "call destination" as it would have run at its original place, returning
// to `returnAddress`.
void emulateCall(Emitter* e, uintptr_t returnAddress, uintptr_t destination) {
  if (kLongMode) {
    // push qword [rip+6]; jmp qword [rip+8]; dq returnAddress; dq destination
    const uint8_t code[12] = {0xff, 0x35, 6, 0, 0, 0, 0xff, 0x25, 8, 0, 0, 0};
    // The 12 code bytes are followed by the return address at 12 and the destination at 20. The
    // push ends at 6 and reads 6 + 6 = 12; the jump ends at 12 and reads 12 + 8 = 20. No register
    // is changed, and the callee returns straight into the original code.
    uint8_t* at = e->reserve(sizeof code + 2 * sizeof(uintptr_t));
    if (at == nullptr) return;
    std::memcpy(at, code, sizeof code);
    putAddress(at + sizeof code, returnAddress);
    putAddress(at + sizeof code + sizeof(uintptr_t), destination);
  } else {
    // push imm32; jmp rel32
    uint8_t* at = e->reserve(5);
    if (at == nullptr) return;
    at[0] = 0x68;
    putInt32(at + 1, static_cast<int32_t>(static_cast<uint32_t>(returnAddress)));
    e->absoluteJump(destination);
  }
}

}  // namespace

size_t writeJump(uintptr_t from, uintptr_t to, uint8_t* out, size_t capacity) {
  // rel32 counts from the end of the 5-byte jump: from 0x1000 to 0x2000 it is 0xffb. In 32-bit
  // mode the sum wraps, so any distance works. A result of 0 means that capacity is too small and
  // nothing was written.
  intptr_t rel = static_cast<intptr_t>(to - (from + 5));
  if (!kLongMode || fitsInt32(rel)) {
    if (capacity < 5) return 0;
    out[0] = 0xe9;
    putInt32(out + 1, static_cast<int32_t>(static_cast<uint32_t>(to - (from + 5))));
    return 5;
  }
  if (capacity < kAbsoluteJumpLength) return 0;
  const uint8_t jmp[6] = {0xff, 0x25, 0, 0, 0, 0};
  std::memcpy(out, jmp, sizeof jmp);
  putAddress(out + sizeof jmp, to);
  return kAbsoluteJumpLength;
}

HookStatus analyzeCode(const uint8_t* code, size_t available, uintptr_t origin, size_t codeSize,
                       DisplacedCode* out) {
  *out = DisplacedCode();
  out->origin = origin;
  if (code == nullptr) return HookStatus::kInvalidArgument;
  if (codeSize != 0 && codeSize < kPatchLength) return HookStatus::kTooShort;
  if (available > kMaxDisplacedLength) available = kMaxDisplacedLength;

  // RIP-relative memory accesses (not address computations), checked below
  // against the displaced bytes.
  uintptr_t accessStart[kMaxDisplacedInstructions] = {};
  uintptr_t accessLength[kMaxDisplacedInstructions] = {};

  size_t offset = 0;
  while (offset < kPatchLength) {
    out->failOffset = offset;
    DecodedInstruction instruction;
    if (offset >= available || !decode(code + offset, available - offset, &instruction)) {
      return HookStatus::kUndecodable;
    }
    if (codeSize != 0 && offset + instruction.length > codeSize) return HookStatus::kTooShort;
    size_t index = out->count++;
    DisplacedInstruction& d = out->instructions[index];
    d.offset = static_cast<uint8_t>(offset);
    d.length = instruction.length;
    uintptr_t next = origin + offset + instruction.length;
    const FlowRole role = instruction.flow;
    bool stops = endsFlow(role);

    if (instruction.relSize != 0) {
      if (instruction.operandBits == 16) return HookStatus::kUnrelocatable;
      if (instruction.relSize != 1 && instruction.relSize != 4) return HookStatus::kUnrelocatable;
      d.fieldOffset = instruction.relOffset;
      d.fieldSize = instruction.relSize;
      d.destination = next + static_cast<uintptr_t>(instruction.rel);
      switch (role) {
        case FlowRole::kCondBranch:
          d.kind = InstructionKind::kCondBranch;
          break;
        case FlowRole::kJump:
          d.kind = InstructionKind::kJump;
          break;
        case FlowRole::kCall:
          d.kind = InstructionKind::kCall;
          stops = true;
          break;
        default:
          return HookStatus::kUnrelocatable;  // a relative field of another kind
      }
    } else if (instruction.ripRelative) {
      // With the 32-bit address size it would be EIP-relative.
      if (instruction.addressBits != 64 || instruction.dispSize != 4)
        return HookStatus::kUnrelocatable;
      d.kind = InstructionKind::kRipRelative;
      d.fieldOffset = instruction.dispOffset;
      d.fieldSize = 4;
      d.destination = next + static_cast<uintptr_t>(instruction.disp);
      if (!instruction.addressOnly) {
        accessStart[index] = d.destination;
        accessLength[index] = kLongestAccess;
      }
    }
    offset += instruction.length;
    if (stops) {
      if (offset < kPatchLength) {
        return d.kind == InstructionKind::kCall ? HookStatus::kUnrelocatable
                                                : HookStatus::kTooShort;
      }
      out->endsFlow = true;
    }
    if (out->endsFlow) break;
  }
  out->length = offset;

  for (size_t i = 0; i < out->count; ++i) {
    const DisplacedInstruction& d = out->instructions[i];
    bool branches = d.kind == InstructionKind::kCondBranch || d.kind == InstructionKind::kJump ||
                    d.kind == InstructionKind::kCall;
    bool intoPatch = branches ? overlaps(d.destination, 1, origin, out->length)
                              : accessLength[i] != 0 &&
                                    overlaps(accessStart[i], accessLength[i], origin, out->length);
    if (intoPatch) {
      out->failOffset = d.offset;
      return HookStatus::kBranchIntoPatch;
    }
  }
  out->failOffset = 0;
  return HookStatus::kOk;
}

namespace {

// The code that takes one set-up instruction back (`length` 0: nothing to
// take back); false when the instruction is not one of the set-up kinds.
struct Undo {
  // The longest undo is the 64-bit lea with its REX prefix, 5 bytes.
  uint8_t bytes[5] = {};
  uint8_t length = 0;
};

bool undoOf(const uint8_t* p, size_t length, bool* framePointerPushed, Undo* undo) {
  constexpr uint8_t kPushBase = 0x50;
  constexpr uint8_t kPopBase = 0x58;
  constexpr uint8_t kFramePointer = 5;  // rbp / ebp
  constexpr uint8_t kRexB = 0x41;
  constexpr uint8_t kRexW = 0x48;
  // endbr64 / endbr32
  if (length == 4 && p[0] == 0xf3 && p[1] == 0x0f && p[2] == 0x1e && (p[3] == 0xfa || p[3] == 0xfb))
    return true;
  // push r32/r64 (and, on x86_64, push r8..r15 with REX.B)
  if (length == 1 && p[0] >= kPushBase && p[0] < kPushBase + 8) {
    // Remembered across calls, because a later mov into the frame pointer is accepted only after
    // this push.
    if (p[0] - kPushBase == kFramePointer) *framePointerPushed = true;
    // The register number is the same in both opcodes: push rbx, 53, is undone by pop rbx, 5b.
    undo->bytes[0] = static_cast<uint8_t>(kPopBase + (p[0] - kPushBase));
    undo->length = 1;
    return true;
  }
  if (kLongMode && length == 2 && p[0] == kRexB && p[1] >= kPushBase && p[1] < kPushBase + 8) {
    undo->bytes[0] = kRexB;
    undo->bytes[1] = static_cast<uint8_t>(kPopBase + (p[1] - kPushBase));
    undo->length = 2;
    return true;
  }
  // sub rsp/esp, imm8 -> lea rsp/esp, [rsp/esp + imm8]
  const uint8_t* op = kLongMode ? p + 1 : p;
  const size_t subLength = kLongMode ? 4 : 3;
  // lea leaves the flags alone, which an add would not. Its displacement is sign-extended like the
  // immediate of sub, so the byte is reused: 48 83 ec 18 becomes 48 8d 64 24 18.
  if (length == subLength && (!kLongMode || p[0] == kRexW) && op[0] == 0x83 && op[1] == 0xec) {
    size_t n = 0;
    if (kLongMode) undo->bytes[n++] = kRexW;
    undo->bytes[n++] = 0x8d;
    undo->bytes[n++] = 0x64;
    undo->bytes[n++] = 0x24;
    undo->bytes[n++] = op[2];
    undo->length = static_cast<uint8_t>(n);
    return true;
  }
  // mov rbp/ebp, rsp/esp once the frame pointer is pushed: its pop restores it
  const size_t movLength = kLongMode ? 3 : 2;
  // Both encodings of the move are accepted. The stack pointer is unchanged by it, so no undo
  // bytes are needed.
  if (length == movLength && (!kLongMode || p[0] == kRexW) && *framePointerPushed &&
      ((op[0] == 0x89 && op[1] == 0xe5) || (op[0] == 0x8b && op[1] == 0xec))) {
    return true;
  }
  return false;
}

}  // namespace

HookStatus analyzeFrameSetup(const uint8_t* code, size_t available, FrameSetup* out) {
  *out = FrameSetup();
  if (code == nullptr) return HookStatus::kInvalidArgument;
  Undo undos[kMaxFrameSetupLength];
  bool framePointerPushed = false;
  size_t offset = 0;
  for (;;) {
    out->failOffset = offset;
    DecodedInstruction instruction;
    if (offset >= available || !decode(code + offset, available - offset, &instruction)) {
      return HookStatus::kUndecodable;
    }
    if (instruction.length >= kPatchLength) break;
    if (offset + instruction.length > kMaxFrameSetupLength ||
        !undoOf(code + offset, instruction.length, &framePointerPushed, &undos[out->count])) {
      return HookStatus::kNotStopFree;
    }
    ++out->count;
    offset += instruction.length;
  }
  out->length = offset;
  for (size_t i = out->count; i-- > 0;) {
    std::memcpy(out->undo + out->undoLength, undos[i].bytes, undos[i].length);
    out->undoLength += undos[i].length;
  }
  out->failOffset = 0;
  return HookStatus::kOk;
}

HookStatus findBranchInto(const uint8_t* code, size_t size, uintptr_t origin, uintptr_t end,
                          size_t* failOffset) {
  *failOffset = 0;
  if (code == nullptr) return HookStatus::kInvalidArgument;
  size_t offset = 0;
  while (offset < size) {
    *failOffset = offset;
    DecodedInstruction instruction;
    if (!decode(code + offset, size - offset, &instruction)) return HookStatus::kUndecodable;
    const uintptr_t next = origin + offset + instruction.length;
    if (instruction.relSize != 0) {
      const uintptr_t destination = next + static_cast<uintptr_t>(instruction.rel);
      if (destination > origin && destination < end) return HookStatus::kBranchIntoPatch;
    }
    offset += instruction.length;
  }
  *failOffset = 0;
  return HookStatus::kOk;
}

// Emits into out the code that will run at destination, which may be a different address from out
// itself. code must still hold the bytes that analyzeCode saw, so it has to be read before the
// patch is written or from a saved copy. *written stays 0 unless the whole sequence fits.
HookStatus relocateCode(const uint8_t* code, const DisplacedCode& displaced, uintptr_t destination,
                        uint8_t* out, size_t capacity, size_t* written) {
  *written = 0;
  Emitter e(out, capacity, destination);
  for (size_t i = 0; i < displaced.count; ++i) {
    const DisplacedInstruction& d = displaced.instructions[i];
    const uint8_t* bytes = code + d.offset;
    uintptr_t originalNext = displaced.origin + d.offset + d.length;
    switch (d.kind) {
      case InstructionKind::kCopy:
        e.put(bytes, d.length);
        break;
      case InstructionKind::kRipRelative: {
        // The length is unchanged, so the new displacement counts from here() + d.length: a target
        // of 0x5000 from a 7-byte instruction placed at 0x3000 gives 0x1ff9. It is computed before
        // reserve moves here().
        intptr_t disp = static_cast<intptr_t>(d.destination - (e.here() + d.length));
        if (!fitsInt32(disp)) return HookStatus::kUnrelocatable;
        uint8_t* at = e.reserve(d.length);
        // Leaves only the switch; the overflow check after it returns the failure.
        if (at == nullptr) break;
        std::memcpy(at, bytes, d.length);
        putInt32(at + d.fieldOffset, static_cast<int32_t>(disp));
        break;
      }
      case InstructionKind::kCondBranch: {
        // jcc +2 (over the short jump) -> absolute jump to the destination;
        // otherwise the short jump skips it.
        uint8_t* at = e.reserve(d.length);
        if (at == nullptr) break;
        std::memcpy(at, bytes, d.length);
        // The branch keeps its own encoding and only its offset changes, so forms that exist with
        // an 8-bit offset alone, such as loop and jrcxz, work too. On x86_64 a 2-byte jcc becomes
        // 2 + 2 + 14 = 18 bytes.
        if (d.fieldSize == 1) {
          at[d.fieldOffset] = 2;
        } else {
          putInt32(at + d.fieldOffset, 2);
        }
        e.byte(0xeb);
        // The skip distance is fixed, so the jump after it must be absoluteJump and not jump,
        // whose length varies.
        e.byte(static_cast<uint8_t>(kAbsoluteJumpLength));
        e.absoluteJump(d.destination);
        break;
      }
      case InstructionKind::kJump:
        e.jump(d.destination);
        break;
      case InstructionKind::kCall:
        emulateCall(&e, originalNext, d.destination);
        break;
    }
    if (e.overflowed()) return HookStatus::kUnrelocatable;
  }
  // Goes on at the first byte that was not displaced. After a call, endsFlow is set as well, since
  // the callee returns there by itself.
  if (!displaced.endsFlow) e.jump(displaced.origin + displaced.length);
  if (e.overflowed()) return HookStatus::kUnrelocatable;
  *written = e.length();
  return HookStatus::kOk;
}

}  // namespace hook
}  // namespace risk
