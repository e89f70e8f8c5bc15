// The hook engine's instruction decoder, held against Zydis: a table of
// hand-written encodings (what is accepted, with which length, and what is
// refused), and every function of a set of real libraries on the machine,
// for 64-bit and 32-bit code. Wherever our decoder accepts an instruction
// Zydis decodes, the length, the flow role, the branch field and target,
// the displacement field and the immediate bytes must agree.
#include "platform/hook/insn_decoder.h"

#include <Zydis/Decoder.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace risk {
namespace hook {
namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x ", p[i]);
    out += buf;
  }
  return out;
}

// Flow roles by Zydis mnemonic: the reference our opcode rows must match.
struct MnemonicRole {
  ZydisMnemonic mnemonic;
  FlowRole role;
};

constexpr MnemonicRole kMnemonicRoles[] = {
    {ZYDIS_MNEMONIC_RET, FlowRole::kEnds},     {ZYDIS_MNEMONIC_IRET, FlowRole::kEnds},
    {ZYDIS_MNEMONIC_IRETD, FlowRole::kEnds},   {ZYDIS_MNEMONIC_IRETQ, FlowRole::kEnds},
    {ZYDIS_MNEMONIC_XABORT, FlowRole::kEnds},  {ZYDIS_MNEMONIC_INT3, FlowRole::kEnds},
    {ZYDIS_MNEMONIC_INT1, FlowRole::kEnds},    {ZYDIS_MNEMONIC_UD0, FlowRole::kEnds},
    {ZYDIS_MNEMONIC_UD1, FlowRole::kEnds},     {ZYDIS_MNEMONIC_UD2, FlowRole::kEnds},
    {ZYDIS_MNEMONIC_HLT, FlowRole::kEnds},     {ZYDIS_MNEMONIC_JMP, FlowRole::kJump},
    {ZYDIS_MNEMONIC_CALL, FlowRole::kCall},    {ZYDIS_MNEMONIC_JB, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JBE, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_JL, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JLE, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_JNB, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JNBE, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_JNL, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JNLE, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_JNO, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JNP, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_JNS, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JNZ, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_JO, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JP, FlowRole::kCondBranch},  {ZYDIS_MNEMONIC_JS, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JZ, FlowRole::kCondBranch},  {ZYDIS_MNEMONIC_JCXZ, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_JECXZ, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_JRCXZ, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_LOOP, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_LOOPE, FlowRole::kCondBranch},
    {ZYDIS_MNEMONIC_LOOPNE, FlowRole::kCondBranch}, {ZYDIS_MNEMONIC_XBEGIN, FlowRole::kCondBranch},
};

FlowRole roleOf(ZydisMnemonic mnemonic) {
  for (const MnemonicRole& row : kMnemonicRoles) {
    if (row.mnemonic == mnemonic) return row.role;
  }
  return FlowRole::kNone;
}

class Reference {
 public:
  explicit Reference(bool longMode) {
    ok_ = longMode ? ZYAN_SUCCESS(ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_64,
                                                   ZYDIS_STACK_WIDTH_64))
                   : ZYAN_SUCCESS(ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32,
                                                   ZYDIS_STACK_WIDTH_32));
    longMode_ = longMode;
  }
  bool ok() const { return ok_; }
  bool decode(const uint8_t* code, size_t n, ZydisDecodedInstruction* out) const {
    return ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder_, nullptr, code, n, out));
  }
  bool longMode() const { return longMode_; }

 private:
  ZydisDecoder decoder_;
  bool ok_ = false;
  bool longMode_ = false;
};

// Where ours and Zydis's view of one instruction differ ("" when nowhere).
std::string difference(const DecodedInstruction& ours, const ZydisDecodedInstruction& ref,
                       bool longMode) {
  std::ostringstream out;
  if (ours.length != ref.length) {
    out << "length " << int(ours.length) << " vs " << int(ref.length);
    return out.str();
  }
  if (ours.flow != roleOf(ref.mnemonic)) out << "flow role; ";
  decltype(&ref.raw.imm[0]) rel = nullptr;
  size_t immBytes = 0;
  for (const auto& imm : ref.raw.imm) {
    immBytes += imm.size / 8;
    if (imm.is_relative) rel = &imm;
  }
  if (rel == nullptr) {
    if (ours.relSize != 0) out << "relative field where none is; ";
  } else if (ours.relSize * 8 != rel->size || ours.relOffset != rel->offset ||
             ours.rel != rel->value.s) {
    out << "relative field " << int(ours.relOffset) << "/" << int(ours.relSize) << "/" << ours.rel
        << " vs " << int(rel->offset) << "/" << int(rel->size / 8) << "/" << rel->value.s << "; ";
  } else if (!longMode && ours.operandBits != ref.operand_width) {
    out << "branch operand size " << int(ours.operandBits) << " vs " << int(ref.operand_width)
        << "; ";
  }
  if (ours.immSize != immBytes || (immBytes != 0 && ours.immOffset != ref.raw.imm[0].offset))
    out << "immediate " << int(ours.immOffset) << "/" << int(ours.immSize) << " vs "
        << int(ref.raw.imm[0].offset) << "/" << immBytes << "; ";
  if (ours.dispSize * 8 != ref.raw.disp.size ||
      (ours.dispSize != 0 && (ours.dispOffset != ref.raw.disp.offset || ours.disp != ref.raw.disp.value)))
    out << "displacement " << int(ours.dispOffset) << "/" << int(ours.dispSize) << " vs "
        << int(ref.raw.disp.offset) << "/" << int(ref.raw.disp.size / 8) << "; ";
  const bool refRip = longMode && (ref.attributes & ZYDIS_ATTRIB_HAS_MODRM) != 0 &&
                      ref.raw.modrm.mod == 0 && ref.raw.modrm.rm == 5;
  if (ours.ripRelative != refRip) out << "rip-relative; ";
  if (ours.ripRelative && ours.addressBits != ref.address_width) out << "address size; ";
  if (ours.ripRelative && ours.addressOnly != (ref.mnemonic == ZYDIS_MNEMONIC_LEA))
    out << "address-only; ";
  return out.str();
}

// ---- Hand-written encodings ------------------------------------------------

struct Case {
  const char* what;
  bool longMode;
  Bytes code;
  size_t length;  // 0: refused
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      // 64-bit mode: immediates and operand size
      {"mov rax, imm64", true, {0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
      {"mov ax, imm16", true, {0x66, 0xb8, 1, 2}, 4},
      {"REX.W outranks 66h: mov rax, imm64", true, {0x66, 0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}, 11},
      {"mov eax, moffs64", true, {0xa1, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {"mov eax, moffs32 (67h)", true, {0x67, 0xa1, 1, 2, 3, 4}, 6},
      {"enter 16, 1", true, {0xc8, 0x10, 0x00, 0x01}, 4},
      {"push imm16", true, {0x66, 0x68, 1, 2}, 4},
      {"push imm32", true, {0x68, 1, 2, 3, 4}, 5},
      {"imul eax, ecx, imm8", true, {0x6b, 0xc1, 0x10}, 3},
      {"add qword [rsp+8], imm32", true, {0x48, 0x81, 0x44, 0x24, 0x08, 1, 2, 3, 4}, 9},
      {"test cl, 1", true, {0xf6, 0xc1, 0x01}, 3},
      {"neg cl (group 3 without immediate)", true, {0xf6, 0xd9}, 2},
      {"test ecx, imm32", true, {0xf7, 0xc1, 1, 2, 3, 4}, 6},
      {"test cx, imm16", true, {0x66, 0xf7, 0xc1, 1, 2}, 5},
      {"neg eax", true, {0xf7, 0xd8}, 2},
      {"mov byte [rax], imm8", true, {0xc6, 0x00, 0x05}, 3},
      {"mov qword [rip+x], imm32", true, {0x48, 0xc7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, 11},
      {"ret imm16", true, {0xc2, 0x08, 0x00}, 3},
      {"int 0x80", true, {0xcd, 0x80}, 2},
      // 64-bit mode: ModRM, SIB, displacement
      {"mov rax, [rip+x]", true, {0x48, 0x8b, 0x05, 1, 2, 3, 4}, 7},
      {"mov r12, [rip+x] (REX.B leaves r/m 101 RIP-relative)", true, {0x4d, 0x8b, 0x25, 1, 2, 3, 4}, 7},
      {"mov eax, [eip+x] (67h)", true, {0x67, 0x8b, 0x05, 1, 2, 3, 4}, 7},
      {"lea rdi, [rip+x]", true, {0x48, 0x8d, 0x3d, 1, 2, 3, 4}, 7},
      {"mov eax, [disp32] through a SIB without base", true, {0x8b, 0x04, 0x25, 1, 2, 3, 4}, 7},
      {"mov eax, [rsp+8]", true, {0x8b, 0x44, 0x24, 0x08}, 4},
      {"mov eax, [r13+0]", true, {0x41, 0x8b, 0x45, 0x00}, 4},
      {"mov eax, [r13*1+disp32]", true, {0x42, 0x8b, 0x04, 0x2d, 1, 2, 3, 4}, 8},
      {"mov eax, [rax+disp32]", true, {0x8b, 0x80, 1, 2, 3, 4}, 6},
      {"mov eax, [r12]", true, {0x41, 0x8b, 0x04, 0x24}, 4},
      {"movsxd rax, ecx", true, {0x48, 0x63, 0xc1}, 3},
      {"nopw 0(rax,rax,1) with data16 and cs", true,
       {0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0, 0, 0, 0}, 11},
      {"fourteen 66h and a nop: fifteen bytes", true,
       {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90},
       15},
      // 64-bit mode: the 0F, 0F38, 0F3A maps
      {"endbr64", true, {0xf3, 0x0f, 0x1e, 0xfa}, 4},
      {"popcnt eax, ecx", true, {0xf3, 0x0f, 0xb8, 0xc1}, 4},
      {"crc32 rax, rcx", true, {0xf2, 0x48, 0x0f, 0x38, 0xf1, 0xc1}, 6},
      {"pshufb xmm0, [rip+x]", true, {0x66, 0x0f, 0x38, 0x00, 0x05, 1, 2, 3, 4}, 9},
      {"palignr xmm0, xmm1, 8", true, {0x66, 0x0f, 0x3a, 0x0f, 0xc1, 0x08}, 6},
      {"pshufd xmm0, xmm1, imm8", true, {0x66, 0x0f, 0x70, 0xc1, 0x1b}, 5},
      {"psrlw mm0, 4", true, {0x0f, 0x71, 0xd0, 0x04}, 4},
      {"bt eax, 5", true, {0x0f, 0xba, 0xe0, 0x05}, 4},
      {"shld eax, ecx, 3", true, {0x0f, 0xa4, 0xc8, 0x03}, 4},
      {"cmpps xmm0, xmm1, 1", true, {0x0f, 0xc2, 0xc1, 0x01}, 4},
      {"xgetbv", true, {0x0f, 0x01, 0xd0}, 3},
      {"lfence", true, {0x0f, 0xae, 0xe8}, 3},
      {"rdrand eax", true, {0x0f, 0xc7, 0xf0}, 3},
      {"rdtsc", true, {0x0f, 0x31}, 2},
      {"syscall", true, {0x0f, 0x05}, 2},
      {"movzx eax, byte [rdi]", true, {0x0f, 0xb6, 0x07}, 3},
      {"fldz", true, {0xd9, 0xee}, 2},
      {"fld qword [rip+x]", true, {0xdd, 0x05, 1, 2, 3, 4}, 6},
      {"lock cmpxchg [rsi], ecx", true, {0xf0, 0x0f, 0xb1, 0x0e}, 4},
      {"lock add qword [rdi], 1", true, {0xf0, 0x48, 0x83, 0x07, 0x01}, 5},
      // 64-bit mode: VEX
      {"vzeroupper", true, {0xc5, 0xf8, 0x77}, 3},
      {"vmovdqa ymm0, [rip+x]", true, {0xc5, 0xfd, 0x6f, 0x05, 1, 2, 3, 4}, 8},
      {"vbroadcastss ymm0, [rip+x] (VEX 0F38)", true, {0xc4, 0xe2, 0x7d, 0x18, 0x05, 1, 2, 3, 4}, 9},
      {"vpalignr xmm0, xmm0, xmm1, 8 (VEX 0F3A)", true, {0xc4, 0xe3, 0x79, 0x0f, 0xc1, 0x08}, 6},
      {"vpshufd ymm0, ymm1, imm8", true, {0xc5, 0xfd, 0x70, 0xc1, 0x1b}, 5},
      {"vpxor xmm0, xmm0, [rax+rcx*8+disp8]", true, {0xc5, 0xf9, 0xef, 0x44, 0xc8, 0x10}, 6},
      {"andn eax, ecx, edx (VEX 0F38, general registers)", true, {0xc4, 0xe2, 0x70, 0xf2, 0xc2}, 5},
      {"rorx eax, ecx, 3 (VEX 0F3A)", true, {0xc4, 0xe3, 0x7b, 0xf0, 0xc1, 0x03}, 6},
      // 64-bit mode: flow
      {"call rel32", true, {0xe8, 0x10, 0, 0, 0}, 5},
      {"jmp rel32", true, {0xe9, 0xf0, 0xff, 0xff, 0xff}, 5},
      {"jmp rel8", true, {0xeb, 0xfe}, 2},
      {"je rel32", true, {0x0f, 0x84, 1, 0, 0, 0}, 6},
      {"jne rel8", true, {0x75, 0x80}, 2},
      {"jrcxz", true, {0xe3, 0x05}, 2},
      {"jecxz (67h)", true, {0x67, 0xe3, 0x05}, 3},
      {"loop", true, {0xe2, 0xfc}, 2},
      {"bnd jmp rel32", true, {0xf2, 0xe9, 1, 0, 0, 0}, 6},
      {"ds-hinted jne", true, {0x3e, 0x75, 0x02}, 3},
      {"rex.W call rel32", true, {0x48, 0xe8, 1, 0, 0, 0}, 6},
      {"xbegin rel32", true, {0xc7, 0xf8, 0x10, 0, 0, 0}, 6},
      {"xabort 1", true, {0xc6, 0xf8, 0x01}, 3},
      {"jmp [rip+x]", true, {0xff, 0x25, 1, 2, 3, 4}, 6},
      {"notrack jmp rax", true, {0x3e, 0xff, 0xe0}, 3},
      {"call rax", true, {0xff, 0xd0}, 2},
      {"call [rax+8]", true, {0xff, 0x50, 0x08}, 3},
      {"push qword [rip+x]", true, {0xff, 0x35, 1, 2, 3, 4}, 6},
      {"ret", true, {0xc3}, 1},
      {"retf", true, {0xcb}, 1},
      {"iretq", true, {0x48, 0xcf}, 2},
      {"int3", true, {0xcc}, 1},
      {"int1", true, {0xf1}, 1},
      {"hlt", true, {0xf4}, 1},
      {"ud2", true, {0x0f, 0x0b}, 2},
      {"ud1", true, {0x0f, 0xb9, 0xc0}, 3},
      // 64-bit mode: refused
      {"EVEX vmovups zmm0, [rip+x]", true, {0x62, 0xf1, 0x7c, 0x48, 0x10, 0x05, 1, 2, 3, 4}, 0},
      {"XOP vpcmov", true, {0x8f, 0xe8, 0x78, 0xa2, 0xc1, 0x20}, 0},
      {"3DNow! pfadd", true, {0x0f, 0x0f, 0xc1, 0x9e}, 0},
      {"femms", true, {0x0f, 0x0e}, 0},
      {"66h on jmp rel (read two ways)", true, {0x66, 0xe9, 1, 0, 0, 0}, 0},
      {"66h on jne rel8 (read two ways)", true, {0x66, 0x75, 0x10}, 0},
      {"push es (invalid in 64-bit mode)", true, {0x06}, 0},
      {"call far (invalid in 64-bit mode)", true, {0x9a, 1, 2, 3, 4, 5, 6}, 0},
      {"salc", true, {0xd6}, 0},
      {"ud0 (length differs between makers)", true, {0x0f, 0xff, 0xc0}, 0},
      {"mov rax, cr0", true, {0x0f, 0x20, 0xc0}, 0},
      {"vmread", true, {0x0f, 0x78, 0xc1}, 0},
      {"jmpe", true, {0x0f, 0xb8, 0x00, 0x00, 0x00, 0x00}, 0},
      {"REX before a legacy prefix", true, {0x48, 0xf0, 0x01, 0x06}, 0},
      {"two REX prefixes", true, {0x40, 0x48, 0x01, 0xc0}, 0},
      {"VEX after 66h", true, {0x66, 0xc5, 0xf8, 0x77}, 0},
      {"VEX after REX", true, {0x48, 0xc5, 0xf8, 0x77}, 0},
      {"VEX map 4", true, {0xc4, 0xe4, 0x79, 0x00, 0xc0}, 0},
      {"lock on a register destination", true, {0xf0, 0x01, 0xc0}, 0},
      {"lock on a nop", true, {0xf0, 0x90}, 0},
      {"lock on mov", true, {0xf0, 0x89, 0x07}, 0},
      {"lea of a register", true, {0x48, 0x8d, 0xc0}, 0},
      {"psrlw with a memory operand", true, {0x0f, 0x71, 0x10, 0x04}, 0},
      {"group 8 reg 0", true, {0x0f, 0xba, 0xc0, 0x05}, 0},
      {"mov r/m8, imm8 with reg 1", true, {0xc6, 0xc8, 0x01}, 0},
      {"jmp far with a register", true, {0xff, 0xe8}, 0},
      {"group 5 reg 7", true, {0xff, 0xf8}, 0},
      {"fifteen 66h and a nop: sixteen bytes", true,
       {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
        0x90},
       0},
      {"unassigned 0F 0A", true, {0x0f, 0x0a}, 0},
      // 32-bit mode
      {"inc eax (no REX in 32-bit mode)", false, {0x40}, 1},
      {"dec eax, not REX.W", false, {0x48, 0xb8, 1, 2, 3, 4}, 1},
      {"mov eax, imm32", false, {0xb8, 1, 2, 3, 4}, 5},
      {"mov eax, [disp32] (absolute, not RIP-relative)", false, {0x8b, 0x05, 1, 2, 3, 4}, 6},
      {"mov eax, moffs32", false, {0xa1, 1, 2, 3, 4}, 5},
      {"mov eax, moffs16 (67h)", false, {0x67, 0xa1, 1, 2}, 4},
      {"16-bit addressing [bp+8]", false, {0x67, 0x8b, 0x46, 0x08}, 4},
      {"16-bit addressing [disp16]", false, {0x67, 0x8b, 0x06, 0x34, 0x12}, 5},
      {"16-bit addressing [bx+si+disp16]", false, {0x67, 0x8b, 0x80, 0x34, 0x12}, 5},
      {"16-bit addressing [bx+si]", false, {0x67, 0x8b, 0x00}, 3},
      {"bound", false, {0x62, 0x05, 1, 2, 3, 4}, 6},
      {"les", false, {0xc4, 0x05, 1, 2, 3, 4}, 6},
      {"lds", false, {0xc5, 0x06}, 2},
      {"vzeroupper (VEX in 32-bit mode)", false, {0xc5, 0xf8, 0x77}, 3},
      {"vpalignr (VEX 0F3A in 32-bit mode)", false, {0xc4, 0xe3, 0x79, 0x0f, 0xc1, 0x08}, 6},
      {"call far ptr16:32", false, {0x9a, 1, 2, 3, 4, 5, 6}, 7},
      {"call far ptr16:16", false, {0x66, 0x9a, 1, 2, 3, 4}, 6},
      {"jmp far ptr16:32", false, {0xea, 1, 2, 3, 4, 5, 6}, 7},
      {"jmp rel16", false, {0x66, 0xe9, 0x10, 0x00}, 4},
      {"jne rel8 with the 16-bit operand size", false, {0x66, 0x75, 0x10}, 3},
      {"call rel32", false, {0xe8, 0x10, 0, 0, 0}, 5},
      {"call __x86.get_pc_thunk.bx-like", false, {0xe8, 0, 0, 0, 0}, 5},
      {"pusha", false, {0x60}, 1},
      {"aam", false, {0xd4, 0x0a}, 2},
      {"group 1 alias 82", false, {0x82, 0xc0, 0x01}, 3},
      {"push imm16", false, {0x66, 0x68, 1, 2}, 4},
      {"into", false, {0xce}, 1},
      {"iretd", false, {0xcf}, 1},
      {"jmp [disp32]", false, {0xff, 0x25, 1, 2, 3, 4}, 6},
      {"EVEX in 32-bit mode (62 with mod 11)", false, {0x62, 0xf1, 0x7c, 0x48, 0x10, 0xc1}, 0},
      {"XOP in 32-bit mode", false, {0x8f, 0xe8, 0x78, 0xa2, 0xc1, 0x20}, 0},
      {"salc in 32-bit mode", false, {0xd6}, 0},
  };
  return kCases;
}

TEST(InsnDecoderTest, HandWrittenEncodingsDecodeAsZydisOrAreRefused) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.what) + ": " + hex(c.code.data(), c.code.size()));
    Reference reference(c.longMode);
    ASSERT_TRUE(reference.ok());
    DecodedInstruction ours;
    const bool accepted = decodeInstruction(c.code.data(), c.code.size(), c.longMode, &ours);
    if (c.length == 0) {
      EXPECT_FALSE(accepted) << "accepted with length " << int(ours.length);
      continue;
    }
    ASSERT_TRUE(accepted);
    EXPECT_EQ(ours.length, c.length);
    ZydisDecodedInstruction ref;
    ASSERT_TRUE(reference.decode(c.code.data(), c.code.size(), &ref)) << "Zydis refuses it";
    EXPECT_EQ(difference(ours, ref, c.longMode), "");
    // Cut short by any number of bytes, it is refused, never guessed.
    for (size_t n = 0; n < c.length; ++n) {
      EXPECT_FALSE(decodeInstruction(c.code.data(), n, c.longMode, &ours)) << n << " bytes";
    }
  }
}

TEST(InsnDecoderTest, FieldsTheRelocatorRewritesAreWhereTheyAre) {
  struct Expect {
    bool longMode;
    Bytes code;
    FlowRole flow;
    uint8_t relOffset, relSize;
    int64_t rel;
    bool rip;
    uint8_t dispOffset;
    int64_t disp;
    bool addressOnly;
  };
  const Expect expects[] = {
      {true, {0x0f, 0x84, 0xfc, 0xff, 0xff, 0xff}, FlowRole::kCondBranch, 2, 4, -4, false, 0, 0, false},
      {true, {0x75, 0x80}, FlowRole::kCondBranch, 1, 1, -128, false, 0, 0, false},
      {true, {0xe8, 0x10, 0, 0, 0}, FlowRole::kCall, 1, 4, 16, false, 0, 0, false},
      {true, {0xc7, 0xf8, 0x10, 0, 0, 0}, FlowRole::kCondBranch, 2, 4, 16, false, 0, 0, false},
      {true, {0x48, 0x8b, 0x05, 0xf9, 0xff, 0xff, 0xff}, FlowRole::kNone, 0, 0, 0, true, 3, -7, false},
      {true, {0x48, 0x8d, 0x3d, 0x10, 0, 0, 0}, FlowRole::kNone, 0, 0, 0, true, 3, 16, true},
      {true, {0xc4, 0xe2, 0x7d, 0x18, 0x05, 8, 0, 0, 0}, FlowRole::kNone, 0, 0, 0, true, 5, 8, false},
      {true, {0xff, 0x25, 0, 0, 0, 0}, FlowRole::kJump, 0, 0, 0, true, 2, 0, false},
      {false, {0xff, 0x25, 0, 0, 0, 0}, FlowRole::kJump, 0, 0, 0, false, 2, 0, false},
      {false, {0xe2, 0xfe}, FlowRole::kCondBranch, 1, 1, -2, false, 0, 0, false},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(hex(e.code.data(), e.code.size()));
    DecodedInstruction d;
    ASSERT_TRUE(decodeInstruction(e.code.data(), e.code.size(), e.longMode, &d));
    EXPECT_EQ(d.length, e.code.size());
    EXPECT_EQ(d.flow, e.flow);
    EXPECT_EQ(d.relSize, e.relSize);
    if (e.relSize != 0) {
      EXPECT_EQ(d.relOffset, e.relOffset);
      EXPECT_EQ(d.rel, e.rel);
    }
    EXPECT_EQ(d.ripRelative, e.rip);
    if (e.dispOffset != 0) {
      EXPECT_EQ(d.dispOffset, e.dispOffset);
      EXPECT_EQ(d.dispSize, 4);
      EXPECT_EQ(d.disp, e.disp);
    }
    EXPECT_EQ(d.addressOnly, e.addressOnly);
  }
}

TEST(InsnDecoderTest, NullOrEmptyInputIsRefused) {
  DecodedInstruction d;
  const uint8_t nop = 0x90;
  EXPECT_FALSE(decodeInstruction(nullptr, 16, true, &d));
  EXPECT_FALSE(decodeInstruction(&nop, 0, true, &d));
  EXPECT_TRUE(decodeInstruction(&nop, 1, false, &d));
  EXPECT_EQ(d.length, 1);
}

// ---- Real code ----------------------------------------------------------

// The function symbols of an ELF file whose code lies in an executable
// section, as [file offset, end) ranges (each address once).
template <typename Ehdr, typename Shdr, typename Sym>
std::vector<std::pair<size_t, size_t>> functionsOf(const Bytes& file) {
  std::vector<std::pair<size_t, size_t>> out;
  if (file.size() < sizeof(Ehdr)) return out;
  Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr) ||
      eh.e_shoff + uint64_t{eh.e_shnum} * sizeof(Shdr) > file.size())
    return out;
  std::vector<Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Shdr));
  std::set<uint64_t> seen;
  for (const Shdr& table : sections) {
    if (table.sh_type != SHT_SYMTAB && table.sh_type != SHT_DYNSYM) continue;
    if (table.sh_offset + table.sh_size > file.size()) continue;
    const size_t count = table.sh_size / sizeof(Sym);
    for (size_t i = 0; i < count; ++i) {
      Sym sym;
      std::memcpy(&sym, file.data() + table.sh_offset + i * sizeof(Sym), sizeof sym);
      if ((sym.st_info & 0xf) != STT_FUNC || sym.st_size == 0 || sym.st_shndx == SHN_UNDEF ||
          sym.st_shndx >= sections.size())
        continue;
      const Shdr& code = sections[sym.st_shndx];
      if (code.sh_type != SHT_PROGBITS || (code.sh_flags & SHF_EXECINSTR) == 0) continue;
      if (sym.st_value < code.sh_addr || sym.st_value + sym.st_size > code.sh_addr + code.sh_size)
        continue;
      if (!seen.insert(sym.st_value).second) continue;
      const size_t start = code.sh_offset + (sym.st_value - code.sh_addr);
      if (start + sym.st_size > file.size()) continue;
      out.emplace_back(start, start + sym.st_size);
    }
  }
  return out;
}

struct Tally {
  size_t compared = 0;
  size_t refused = 0;
  size_t zydisStops = 0;
  std::vector<std::string> mismatches;
  std::map<std::string, size_t> refusedByStart;  // first bytes of refused instructions
};

void walk(const std::string& path, const Bytes& file, const std::vector<std::pair<size_t, size_t>>& fns,
          bool longMode, Tally* tally) {
  Reference reference(longMode);
  ASSERT_TRUE(reference.ok());
  for (const auto& fn : fns) {
    size_t offset = fn.first;
    while (offset < fn.second) {
      const uint8_t* p = file.data() + offset;
      const size_t n = fn.second - offset;
      ZydisDecodedInstruction ref;
      if (!reference.decode(p, n, &ref)) {
        ++tally->zydisStops;
        break;
      }
      DecodedInstruction ours;
      if (decodeInstruction(p, n, longMode, &ours)) {
        ++tally->compared;
        std::string why = difference(ours, ref, longMode);
        if (!why.empty() && tally->mismatches.size() < 20) {
          tally->mismatches.push_back(path + " +" + std::to_string(offset) + ": " +
                                      hex(p, ref.length) + "-> " + why);
        }
      } else {
        ++tally->refused;
        ++tally->refusedByStart[hex(p, ref.length < 4 ? ref.length : 4)];
      }
      offset += ref.length;
    }
  }
}

// The ELF images in a file: the file itself, or the members of an ar
// archive (relocatable objects: their code is walked unrelocated, which
// leaves every length as it is).
std::vector<Bytes> imagesOf(const Bytes& file) {
  std::vector<Bytes> out;
  static const char kArMagic[] = "!<arch>\n";
  if (file.size() >= 8 && std::memcmp(file.data(), kArMagic, 8) == 0) {
    size_t at = 8;
    while (at + 60 <= file.size()) {
      const std::string size(reinterpret_cast<const char*>(file.data()) + at + 48, 10);
      const size_t n = std::strtoul(size.c_str(), nullptr, 10);
      at += 60;
      if (n > file.size() - at) break;
      out.emplace_back(file.begin() + at, file.begin() + at + n);
      at += n + (n & 1);
    }
  } else {
    out.push_back(file);
  }
  return out;
}

void differential(bool longMode, const std::vector<std::string>& paths) {
  Tally tally;
  size_t files = 0;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool any = false;
    for (const Bytes& file : imagesOf(whole)) {
      if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) continue;
      const bool elf64 = file[EI_CLASS] == ELFCLASS64;
      if (elf64 != longMode) continue;
      auto fns = elf64 ? functionsOf<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file)
                       : functionsOf<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
      if (fns.empty()) continue;
      any = true;
      walk(path, file, fns, longMode, &tally);
    }
    if (any) ++files;
  }
  std::vector<std::pair<size_t, std::string>> top;
  for (const auto& r : tally.refusedByStart) top.emplace_back(r.second, r.first);
  std::sort(top.rbegin(), top.rend());
  std::string common;
  for (size_t i = 0; i < top.size() && i < 8; ++i)
    common += "  " + top[i].second + "x" + std::to_string(top[i].first) + "\n";
  const double rate = tally.compared == 0 ? 1.0 : double(tally.refused) / double(tally.compared + tally.refused);
  std::printf("%s: %zu files, %zu instructions compared, %zu refused (%.4f%%), %zu walks ended by Zydis\n%s",
              longMode ? "64-bit" : "32-bit", files, tally.compared, tally.refused, rate * 100,
              tally.zydisStops, common.c_str());
  // The libraries are part of every machine that builds the library.
  ASSERT_GE(files, 2u) << "too few of the libraries to compare are present";
  EXPECT_GE(tally.compared, 500000u);
  for (const std::string& m : tally.mismatches) ADD_FAILURE() << m;
  // Ordinary compiled code is almost never refused.
  EXPECT_LT(rate, 0.001) << common;
}

TEST(InsnDecoderTest, LibrariesOf64BitCodeDecodeAsZydis) {
  differential(true, {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                      "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                      "/usr/lib/x86_64-linux-gnu/libcrypto.so.3", "/usr/lib/x86_64-linux-gnu/libgmp.so.10",
                      "/usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so",
                      // this test binary in a 64-bit build (the platform layer, GoogleTest, Zydis)
                      "/proc/self/exe",
                      // OpenSSL's hand-written vector code (VEX), function by function
                      "/usr/lib/x86_64-linux-gnu/libcrypto.a"});
}

TEST(InsnDecoderTest, LibrariesOf32BitCodeDecodeAsZydis) {
  differential(false, {"/usr/lib/i386-linux-gnu/libc.so.6", "/usr/lib/i386-linux-gnu/libm.so.6",
                       "/usr/lib/i386-linux-gnu/libstdc++.so.6", "/usr/lib/i386-linux-gnu/libz.so.1",
                       "/usr/lib/i386-linux-gnu/libcrypto.so.3", "/usr/lib/i386-linux-gnu/libgmp.so.10",
                       "/usr/lib/jvm/java-17-openjdk-i386/lib/server/libjvm.so",
                       // this test binary in a 32-bit build (the platform layer, GoogleTest, Zydis)
                       "/proc/self/exe",
                       // OpenSSL's hand-written vector code (VEX), function by function
                       "/usr/lib/i386-linux-gnu/libcrypto.a"});
}

}  // namespace
}  // namespace hook
}  // namespace risk
