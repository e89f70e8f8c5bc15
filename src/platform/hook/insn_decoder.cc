#include "platform/hook/insn_decoder.h"

namespace risk {
namespace hook {

namespace {

// What an opcode brings after itself, one byte per opcode of a map. An
// opcode whose byte is 0 is refused.
enum : uint8_t {
  kValid = 1u << 7,   // a known instruction
  kModrm = 1u << 0,   // a ModRM byte (and what it implies) follows
  kImmShift = 1,      // bits 1..3: the kind of immediate (ImmKind)
  kRelative = 1u << 4,  // the immediate is a branch displacement
  kNot64 = 1u << 5,   // invalid in 64-bit mode
  kGroup = 1u << 6,   // the ModRM reg field decides more (checkGroup)
};

enum ImmKind : uint8_t {
  kNoImm = 0,
  kIb = 1,     // 8 bits
  kIw = 2,     // 16 bits
  kIz = 3,     // 16 bits with the 16-bit operand size, else 32
  kIv = 4,     // 16, 32 or 64 bits: the operand size
  kMoffs = 5,  // an address of the address size (no ModRM)
  kEnter = 6,  // 16 bits then 8
  kFar = 7,    // an offset of the operand size (16 or 32) then a 16-bit selector
};

constexpr uint8_t imm(ImmKind kind) { return static_cast<uint8_t>(kValid | (kind << kImmShift)); }

constexpr uint8_t P = kValid;                 // the opcode alone
constexpr uint8_t M = kValid | kModrm;        // opcode and ModRM
constexpr uint8_t MIb = M | imm(kIb);
constexpr uint8_t MIz = M | imm(kIz);
constexpr uint8_t Ib = imm(kIb);
constexpr uint8_t Iz = imm(kIz);

struct OpcodeRow {
  uint8_t first;
  uint8_t last;
  uint8_t step;
  uint8_t attributes;
};

struct OpcodeMap {
  uint8_t attributes[256];
};

template <size_t N>
constexpr OpcodeMap buildMap(const OpcodeRow (&rows)[N]) {
  OpcodeMap map{};
  for (const OpcodeRow& row : rows) {
    for (unsigned op = row.first; op <= row.last; op += row.step) map.attributes[op] = row.attributes;
  }
  return map;
}

// The one-byte map. Prefixes (26 2E 36 3E 64 65 66 67 F0 F2 F3, REX 40-4F
// in 64-bit mode) and the escapes (0F, VEX C4/C5) never reach it.
constexpr OpcodeRow kOneByteRows[] = {
    {0x00, 0x38, 8, M},    // add/or/adc/sbb/and/sub/xor/cmp r/m8, r8
    {0x01, 0x39, 8, M},    //   r/m, r
    {0x02, 0x3a, 8, M},    //   r8, r/m8
    {0x03, 0x3b, 8, M},    //   r, r/m
    {0x04, 0x3c, 8, Ib},   //   al, imm8
    {0x05, 0x3d, 8, Iz},   //   eax, imm32 (imm16 with 66h)
    {0x06, 0x1e, 8, P | kNot64},  // push es/cs/ss/ds
    {0x07, 0x1f, 8, P | kNot64},  // pop es/ss/ds (0F is the escape)
    {0x27, 0x3f, 8, P | kNot64},  // daa das aaa aas
    {0x40, 0x4f, 1, P},    // inc/dec r32 (REX in 64-bit mode, taken as a prefix)
    {0x50, 0x5f, 1, P},    // push/pop r
    {0x60, 0x61, 1, P | kNot64},  // pusha popa
    {0x62, 0x62, 1, M | kNot64 | kGroup},  // bound (EVEX when ModRM mod is 11)
    {0x63, 0x63, 1, M},    // arpl (movsxd in 64-bit mode)
    {0x68, 0x68, 1, Iz},   // push imm32
    {0x69, 0x69, 1, MIz},  // imul r, r/m, imm32
    {0x6a, 0x6a, 1, Ib},   // push imm8
    {0x6b, 0x6b, 1, MIb},  // imul r, r/m, imm8
    {0x6c, 0x6f, 1, P},    // ins outs
    {0x70, 0x7f, 1, Ib | kRelative},  // jcc rel8
    {0x80, 0x80, 1, MIb},  // group 1 r/m8, imm8
    {0x81, 0x81, 1, MIz},  // group 1 r/m, imm32
    {0x82, 0x82, 1, MIb | kNot64},  // group 1 r/m8, imm8 (alias of 80)
    {0x83, 0x83, 1, MIb},  // group 1 r/m, imm8
    {0x84, 0x8c, 1, M},    // test xchg mov, mov r/m, sreg
    {0x8d, 0x8d, 1, M | kGroup},  // lea (a register operand is invalid)
    {0x8e, 0x8e, 1, M},    // mov sreg, r/m
    {0x8f, 0x8f, 1, M | kGroup},  // pop r/m (XOP when reg is not 0)
    {0x90, 0x99, 1, P},    // nop/pause xchg cbw cwd
    {0x9a, 0x9a, 1, imm(kFar) | kNot64},  // call far ptr16:32
    {0x9b, 0x9f, 1, P},    // fwait pushf popf sahf lahf
    {0xa0, 0xa3, 1, imm(kMoffs)},  // mov al/eax, moffs and back
    {0xa4, 0xa7, 1, P},    // movs cmps
    {0xa8, 0xa8, 1, Ib},   // test al, imm8
    {0xa9, 0xa9, 1, Iz},   // test eax, imm32
    {0xaa, 0xaf, 1, P},    // stos lods scas
    {0xb0, 0xb7, 1, Ib},   // mov r8, imm8
    {0xb8, 0xbf, 1, imm(kIv)},  // mov r, imm32 (imm64 with REX.W)
    {0xc0, 0xc1, 1, MIb},  // shift group r/m, imm8
    {0xc2, 0xc2, 1, imm(kIw)},  // ret imm16
    {0xc3, 0xc3, 1, P},    // ret
    {0xc4, 0xc5, 1, M | kNot64},  // les lds (VEX when ModRM mod is 11)
    {0xc6, 0xc6, 1, MIb | kGroup},  // mov r/m8, imm8; xabort
    {0xc7, 0xc7, 1, MIz | kGroup},  // mov r/m, imm32; xbegin
    {0xc8, 0xc8, 1, imm(kEnter)},  // enter imm16, imm8
    {0xc9, 0xc9, 1, P},    // leave
    {0xca, 0xca, 1, imm(kIw)},  // retf imm16
    {0xcb, 0xcc, 1, P},    // retf int3
    {0xcd, 0xcd, 1, Ib},   // int imm8
    {0xce, 0xce, 1, P | kNot64},  // into
    {0xcf, 0xcf, 1, P},    // iret
    {0xd0, 0xd3, 1, M},    // shift group r/m, 1 or cl
    {0xd4, 0xd5, 1, Ib | kNot64},  // aam aad imm8
    {0xd7, 0xd7, 1, P},    // xlat (D6, salc, is refused: not every decoder knows it)
    {0xd8, 0xdf, 1, M},    // x87
    {0xe0, 0xe3, 1, Ib | kRelative},  // loopne loope loop jcxz rel8
    {0xe4, 0xe7, 1, Ib},   // in/out imm8
    {0xe8, 0xe9, 1, Iz | kRelative},  // call jmp rel32
    {0xea, 0xea, 1, imm(kFar) | kNot64},  // jmp far ptr16:32
    {0xeb, 0xeb, 1, Ib | kRelative},  // jmp rel8
    {0xec, 0xef, 1, P},    // in/out dx
    {0xf1, 0xf1, 1, P},    // int1
    {0xf4, 0xf5, 1, P},    // hlt cmc
    {0xf6, 0xf6, 1, MIb | kGroup},  // group 3 r/m8: test has an imm8, the others none
    {0xf7, 0xf7, 1, MIz | kGroup},  // group 3 r/m: test has an imm32, the others none
    {0xf8, 0xfd, 1, P},    // clc stc cli sti cld std
    {0xfe, 0xff, 1, M | kGroup},  // group 4/5: inc dec call jmp push
};

// The two-byte map (0F xx); 0F 38 and 0F 3A are escapes to the three-byte
// maps. Refused: 0F 0E/0F (3DNow!), 0F 20-27 (control and debug register
// moves: privileged, and their ModRM is always a register whatever its mod),
// 0F 78/79 (vmread/vmwrite, or with a prefix SSE4a with two immediates),
// 0F B8 without F3h (jmpe), 0F FF (ud0: its length differs between
// processor makers), and the unassigned ones.
constexpr OpcodeRow kTwoByteRows[] = {
    {0x00, 0x00, 1, M | kGroup},  // group 6: sldt str lldt ltr verr verw
    {0x01, 0x01, 1, M},    // group 7 (with mod 11 each is three bytes)
    {0x02, 0x03, 1, M},    // lar lsl
    {0x05, 0x09, 1, P},    // syscall clts sysret invd wbinvd
    {0x0b, 0x0b, 1, P},    // ud2
    {0x0d, 0x0d, 1, M},    // prefetch group
    {0x10, 0x1f, 1, M},    // SSE moves, prefetch and hint nops, endbr
    {0x28, 0x2f, 1, M},    // SSE moves, conversions, compares
    {0x30, 0x35, 1, P},    // wrmsr rdtsc rdmsr rdpmc sysenter sysexit
    {0x37, 0x37, 1, P},    // getsec
    {0x40, 0x4f, 1, M},    // cmovcc
    {0x50, 0x6f, 1, M},    // SSE and MMX arithmetic
    {0x70, 0x70, 1, MIb},  // pshuf*
    {0x71, 0x73, 1, MIb | kGroup},  // shifts by an immediate (registers only)
    {0x74, 0x76, 1, M},    // pcmpeq*
    {0x77, 0x77, 1, P},    // emms
    {0x7c, 0x7f, 1, M},    // haddp* hsubp* movd movq movdq*
    {0x80, 0x8f, 1, Iz | kRelative},  // jcc rel32
    {0x90, 0x9f, 1, M},    // setcc
    {0xa0, 0xa2, 1, P},    // push fs, pop fs, cpuid
    {0xa3, 0xa3, 1, M},    // bt
    {0xa4, 0xa4, 1, MIb},  // shld imm8
    {0xa5, 0xa5, 1, M},    // shld cl
    {0xa8, 0xaa, 1, P},    // push gs, pop gs, rsm
    {0xab, 0xab, 1, M},    // bts
    {0xac, 0xac, 1, MIb},  // shrd imm8
    {0xad, 0xaf, 1, M},    // shrd cl, group 15 (fences, fxsave...), imul
    {0xb0, 0xb7, 1, M},    // cmpxchg lss btr lfs lgs movzx
    {0xb8, 0xb8, 1, M | kGroup},  // popcnt (F3h only)
    {0xb9, 0xb9, 1, M},    // ud1
    {0xba, 0xba, 1, MIb | kGroup},  // group 8: bt bts btr btc imm8
    {0xbb, 0xbf, 1, M},    // btc bsf/tzcnt bsr/lzcnt movsx
    {0xc0, 0xc1, 1, M},    // xadd
    {0xc2, 0xc2, 1, MIb},  // cmpps
    {0xc3, 0xc3, 1, M},    // movnti
    {0xc4, 0xc6, 1, MIb},  // pinsrw pextrw shufps
    {0xc7, 0xc7, 1, M},    // group 9: cmpxchg8b/16b, rdrand, rdseed, xsaves...
    {0xc8, 0xcf, 1, P},    // bswap
    {0xd0, 0xfe, 1, M},    // SSE and MMX arithmetic
};

constexpr OpcodeMap kOneByte = buildMap(kOneByteRows);
constexpr OpcodeMap kTwoByte = buildMap(kTwoByteRows);

// The 0F-map opcodes that have a VEX form; their layout is that of the
// legacy opcode (ModRM, and an imm8 for 70-73 and C2-C6; 77 alone).
struct OpcodeRange {
  uint8_t first;
  uint8_t last;
};

constexpr OpcodeRange kVexTwoByte[] = {
    {0x10, 0x17},  // vmovups... vmovhpd
    {0x28, 0x2f},  // vmovaps... vcomisd
    {0x41, 0x4b},  // opmask logic (kand...)
    {0x50, 0x77},  // vector arithmetic, vpshuf*, shifts by immediate, vzeroupper
    {0x7c, 0x7f},  // vhaddp* vhsubp* vmovd/q vmovdq*
    {0x90, 0x93},  // opmask moves
    {0x98, 0x99},  // kortest ktest
    {0xae, 0xae},  // vldmxcsr vstmxcsr
    {0xc2, 0xc6},  // vcmpps vpinsrw vpextrw vshufps
    {0xd0, 0xfe},  // vector arithmetic
};

bool vexTwoByte(uint8_t op) {
  for (const OpcodeRange& r : kVexTwoByte) {
    if (op >= r.first && op <= r.last) return true;
  }
  return false;
}

enum Map : uint8_t { kMapOne = 1, kMap0F = 2, kMap0F38 = 3, kMap0F3A = 4 };

// Flow roles by opcode; reg is a mask of the ModRM reg values the row
// covers (0xff: any, or no ModRM). xbegin and xabort are set by checkGroup.
struct FlowRow {
  uint8_t map;
  uint8_t first;
  uint8_t last;
  uint8_t reg;
  FlowRole role;
};

constexpr FlowRow kFlowRows[] = {
    {kMapOne, 0x70, 0x7f, 0xff, FlowRole::kCondBranch},  // jcc rel8: branches on flags
    {kMap0F, 0x80, 0x8f, 0xff, FlowRole::kCondBranch},  // jcc rel32: branches on flags
    {kMapOne, 0xe0, 0xe3, 0xff, FlowRole::kCondBranch},  // loop*, jcxz: on the count register
    {kMapOne, 0xe8, 0xe8, 0xff, FlowRole::kCall},  // call rel32: returns after itself
    {kMapOne, 0x9a, 0x9a, 0xff, FlowRole::kCall},  // call far
    {kMapOne, 0xff, 0xff, 0x0c, FlowRole::kCall},  // call r/m, call far m (reg 2, 3)
    {kMapOne, 0xe9, 0xe9, 0xff, FlowRole::kJump},  // jmp rel32: always branches
    {kMapOne, 0xeb, 0xeb, 0xff, FlowRole::kJump},  // jmp rel8
    {kMapOne, 0xea, 0xea, 0xff, FlowRole::kJump},  // jmp far
    {kMapOne, 0xff, 0xff, 0x30, FlowRole::kJump},  // jmp r/m, jmp far m (reg 4, 5)
    {kMapOne, 0xc2, 0xc3, 0xff, FlowRole::kEnds},  // ret: returns
    {kMapOne, 0xca, 0xcb, 0xff, FlowRole::kEnds},  // retf: returns
    {kMapOne, 0xcf, 0xcf, 0xff, FlowRole::kEnds},  // iret: returns from an interrupt
    {kMapOne, 0xcc, 0xcc, 0xff, FlowRole::kEnds},  // int3: a breakpoint, padding or a trap
    {kMapOne, 0xf1, 0xf1, 0xff, FlowRole::kEnds},  // int1: a debug trap
    {kMapOne, 0xf4, 0xf4, 0xff, FlowRole::kEnds},  // hlt: stops (faults in user mode)
    {kMap0F, 0x0b, 0x0b, 0xff, FlowRole::kEnds},  // ud2: raises an invalid-opcode fault
    {kMap0F, 0xb9, 0xb9, 0xff, FlowRole::kEnds},  // ud1: raises an invalid-opcode fault
};

FlowRole flowOf(uint8_t map, uint8_t op, uint8_t reg) {
  for (const FlowRow& row : kFlowRows) {
    if (row.map == map && op >= row.first && op <= row.last && (row.reg & (1u << reg)) != 0)
      return row.role;
  }
  return FlowRole::kNone;
}

struct Prefixes {
  bool operandSize = false;  // 66h
  bool addressSize = false;  // 67h
  bool rep = false;          // F3h
  bool repne = false;        // F2h
  bool lock = false;         // F0h
  uint8_t rex = 0;           // 40h-4Fh in 64-bit mode, 0 when none
};

// Decisions that need the ModRM byte (opcodes marked kGroup). False refuses.
bool checkGroup(uint8_t map, uint8_t op, uint8_t modrm, const Prefixes& p, ImmKind* kind,
                bool* relative, DecodedInstruction* out) {
  const uint8_t mod = modrm >> 6;
  const uint8_t reg = (modrm >> 3) & 7;
  if (map == kMapOne) {
    switch (op) {
      case 0x62:  // bound; a register operand makes it EVEX
      case 0x8d:  // lea of a register does not exist
        out->addressOnly = op == 0x8d;
        return mod != 3;
      case 0x8f:  // pop r/m; other reg values make it XOP
        return reg == 0;
      case 0xc6:  // mov r/m8, imm8; C6 F8 ib is xabort
        if (reg == 0) return true;
        if (modrm != 0xf8) return false;
        out->flow = FlowRole::kEnds;  // leaves a transaction for its fallback
        return true;
      case 0xc7:  // mov r/m, imm32; C7 F8 rel32 is xbegin
        if (reg == 0) return true;
        if (modrm != 0xf8) return false;
        out->flow = FlowRole::kCondBranch;  // branches to its fallback on an abort
        *relative = true;
        return true;
      case 0xf6:  // test r/m8, imm8 (reg 0, 1); not neg mul imul div idiv: none
      case 0xf7:
        if (reg > 1) *kind = kNoImm;
        return true;
      case 0xfe:  // inc dec r/m8 only
        return reg <= 1;
      case 0xff:  // inc dec call callf jmp jmpf push; the far forms need memory
        if (reg == 7) return false;
        return !((reg == 3 || reg == 5) && mod == 3);
    }
    return false;
  }
  switch (op) {
    case 0x00:  // group 6: 0F 00 /6 is jmpe, /7 unassigned
      return reg < 6;
    case 0x71:  // shifts of a register by an immediate
    case 0x72:
    case 0x73:
      return mod == 3;
    case 0xb8:  // popcnt; without F3h it is jmpe
      return p.rep;
    case 0xba:  // group 8: bt bts btr btc are reg 4-7
      return reg >= 4;
  }
  return false;
}

// Instructions a lock prefix may precede (with a memory destination);
// reg is a mask of the ModRM reg values allowed.
struct LockRow {
  uint8_t map;
  uint8_t first;
  uint8_t last;
  uint8_t reg;
};

constexpr LockRow kLockRows[] = {
    {kMapOne, 0x00, 0x01, 0xff},  // add
    {kMapOne, 0x08, 0x09, 0xff},  // or
    {kMapOne, 0x10, 0x11, 0xff},  // adc
    {kMapOne, 0x18, 0x19, 0xff},  // sbb
    {kMapOne, 0x20, 0x21, 0xff},  // and
    {kMapOne, 0x28, 0x29, 0xff},  // sub
    {kMapOne, 0x30, 0x31, 0xff},  // xor
    {kMapOne, 0x80, 0x83, 0x7f},  // group 1 but cmp
    {kMapOne, 0x86, 0x87, 0xff},  // xchg
    {kMapOne, 0xf6, 0xf7, 0x0c},  // not neg
    {kMapOne, 0xfe, 0xff, 0x03},  // inc dec
    {kMap0F, 0xab, 0xab, 0xff},  // bts
    {kMap0F, 0xb0, 0xb1, 0xff},  // cmpxchg
    {kMap0F, 0xb3, 0xb3, 0xff},  // btr
    {kMap0F, 0xba, 0xba, 0xe0},  // bts btr btc imm8
    {kMap0F, 0xbb, 0xbb, 0xff},  // btc
    {kMap0F, 0xc0, 0xc1, 0xff},  // xadd
    {kMap0F, 0xc7, 0xc7, 0x02},  // cmpxchg8b/16b
};

bool lockable(uint8_t map, uint8_t op, const DecodedInstruction& d) {
  if (!d.hasModrm || (d.modrm >> 6) == 3) return false;
  const uint8_t reg = (d.modrm >> 3) & 7;
  for (const LockRow& row : kLockRows) {
    if (row.map == map && op >= row.first && op <= row.last && (row.reg & (1u << reg)) != 0)
      return true;
  }
  return false;
}

int64_t readSigned(const uint8_t* p, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = (value << 8) | p[i];
  if (size < 8) {
    const uint64_t sign = uint64_t{1} << (size * 8 - 1);
    value = (value ^ sign) - sign;
  }
  return static_cast<int64_t>(value);
}

}  // namespace

bool decodeInstruction(const uint8_t* code, size_t available, bool longMode,
                       DecodedInstruction* out) {
  *out = DecodedInstruction();
  if (code == nullptr) return false;
  const size_t limit = available < kMaxInstructionLength ? available : kMaxInstructionLength;
  size_t i = 0;
  Prefixes p;
  // Prefixes. A REX prefix counts only right before the opcode; a legacy
  // prefix after it, or a second one, is refused.
  for (;; ++i) {
    if (i >= limit) return false;
    const uint8_t b = code[i];
    if (longMode && (b & 0xf0) == 0x40) {
      if (p.rex != 0) return false;
      p.rex = b;
      continue;
    }
    bool legacy = true;
    switch (b) {
      case 0x66: p.operandSize = true; break;
      case 0x67: p.addressSize = true; break;
      case 0xf3: p.rep = true; break;
      case 0xf2: p.repne = true; break;
      case 0xf0: p.lock = true; break;
      case 0x26: case 0x2e: case 0x36: case 0x3e: case 0x64: case 0x65: break;
      default: legacy = false;
    }
    if (!legacy) break;
    if (p.rex != 0) return false;
  }

  // Opcode and map.
  uint8_t map = kMapOne;
  uint8_t op = code[i++];
  uint8_t attributes = 0;
  const bool vex = (op == 0xc4 || op == 0xc5) &&
                   (longMode || (i < limit && (code[i] & 0xc0) == 0xc0));
  if (vex) {
    // VEX replaces REX, 66h, F2h, F3h and lock; with any of them it is invalid.
    if (p.rex != 0 || p.operandSize || p.rep || p.repne || p.lock) return false;
    if (op == 0xc5) {
      if (i + 1 >= limit) return false;
      map = kMap0F;
      i += 1;
    } else {
      if (i + 2 >= limit) return false;
      const uint8_t select = code[i] & 0x1f;
      if (select < 1 || select > 3) return false;  // other maps: none decoded
      map = static_cast<uint8_t>(kMap0F + select - 1);
      i += 2;
    }
    op = code[i++];
    if (map == kMap0F) attributes = vexTwoByte(op) ? kTwoByte.attributes[op] : 0;
  } else if (op == 0x0f) {
    if (i >= limit) return false;
    op = code[i++];
    if (op == 0x38 || op == 0x3a) {
      map = op == 0x38 ? kMap0F38 : kMap0F3A;
      if (i >= limit) return false;
      op = code[i++];
    } else {
      map = kMap0F;
      attributes = kTwoByte.attributes[op];
    }
  } else {
    attributes = kOneByte.attributes[op];
  }
  // Every instruction of the three-byte maps has a ModRM byte; those of 0F 3A an imm8.
  if (map == kMap0F38) attributes = M;
  if (map == kMap0F3A) attributes = MIb;
  if ((attributes & kValid) == 0) return false;
  if (longMode && (attributes & kNot64) != 0) return false;

  const bool rexW = (p.rex & 0x08) != 0;
  const unsigned operandBits = rexW ? 64 : p.operandSize ? 16 : 32;
  const unsigned addressBits = longMode ? (p.addressSize ? 32 : 64) : (p.addressSize ? 16 : 32);
  out->operandBits = static_cast<uint8_t>(operandBits);
  out->addressBits = static_cast<uint8_t>(addressBits);
  ImmKind kind = static_cast<ImmKind>((attributes >> kImmShift) & 7);
  bool relative = (attributes & kRelative) != 0;

  uint8_t reg = 0;
  if ((attributes & kModrm) != 0) {
    if (i >= limit) return false;
    const uint8_t modrm = code[i++];
    out->hasModrm = true;
    out->modrm = modrm;
    const uint8_t mod = modrm >> 6;
    const uint8_t rm = modrm & 7;
    reg = (modrm >> 3) & 7;
    if ((attributes & kGroup) != 0) {
      if (!checkGroup(map, op, modrm, p, &kind, &relative, out)) return false;
    }
    size_t dispSize = 0;
    if (mod != 3) {
      if (addressBits == 16) {
        dispSize = mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0;
      } else {
        if (rm == 4) {
          if (i >= limit) return false;
          const uint8_t sib = code[i++];
          if (mod == 0 && (sib & 7) == 5) dispSize = 4;
        }
        if (mod == 0 && rm == 5) {
          dispSize = 4;
          out->ripRelative = longMode;
        }
        if (mod == 1) dispSize = 1;
        if (mod == 2) dispSize = 4;
      }
    }
    if (dispSize != 0) {
      if (i + dispSize > limit) return false;
      out->dispOffset = static_cast<uint8_t>(i);
      out->dispSize = static_cast<uint8_t>(dispSize);
      out->disp = readSigned(code + i, dispSize);
      i += dispSize;
    }
  }

  size_t immSize = 0;
  switch (kind) {
    case kNoImm: break;
    case kIb: immSize = 1; break;
    case kIw: immSize = 2; break;
    case kIz: immSize = operandBits == 16 ? 2 : 4; break;
    case kIv: immSize = operandBits / 8; break;
    case kEnter: immSize = 3; break;
    case kFar: immSize = (operandBits == 16 ? 2 : 4) + 2; break;
    case kMoffs: {
      const size_t size = addressBits / 8;
      if (i + size > limit) return false;
      out->dispOffset = static_cast<uint8_t>(i);
      out->dispSize = static_cast<uint8_t>(size);
      out->disp = readSigned(code + i, size);
      i += size;
      break;
    }
  }
  if (immSize != 0) {
    if (i + immSize > limit) return false;
    out->immOffset = static_cast<uint8_t>(i);
    out->immSize = static_cast<uint8_t>(immSize);
  }
  if (relative) {
    // In 64-bit mode processor makers read a 66h prefix on a branch
    // differently (ignored, or a 16-bit branch): refused, unless REX.W makes
    // the operand size 64 bits for all. In 32-bit mode it is a 16-bit
    // branch, decoded as such.
    if (longMode && p.operandSize && !rexW) return false;
    out->relOffset = out->immOffset;
    out->relSize = out->immSize;
    out->rel = readSigned(code + i, immSize);
  }
  i += immSize;

  // A lock prefix anywhere else raises an invalid-opcode fault.
  if (p.lock && !lockable(map, op, *out)) return false;
  if (out->flow == FlowRole::kNone) out->flow = flowOf(map, op, reg);
  out->length = static_cast<uint8_t>(i);
  return true;
}

}  // namespace hook
}  // namespace risk
