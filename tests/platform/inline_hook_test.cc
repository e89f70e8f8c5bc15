#include "platform/hook/inline_hook.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hook/code_relocator.h"
#include "platform/loaded_libraries.h"
#include "platform/maps.h"
#include "platform/raw_syscall.h"
#include "stderr_capture.h"
#include "test_files.h"

namespace risk {
namespace {

// Synthetic functions take their argument in the first argument register
// (edi on x86_64; eax on i386, by regparm) and return in eax/rax.
#if defined(__i386__)
#define RISK_SYNTH_CC __attribute__((regparm(1)))
#else
#define RISK_SYNTH_CC
#endif
using SynthFn = uintptr_t(RISK_SYNTH_CC*)(uintptr_t);
using Bytes = std::vector<uint8_t>;

constexpr uintptr_t kHookedBonus = 1000;

// --- Synthetic code ---------------------------------------------------------

// A page of executable memory, filled with int3, followed by an inaccessible
// guard page. Never unmapped: trampolines jump back into it.
class CodePage {
 public:
  CodePage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    std::memset(base_, 0xcc, size_);
    mprotect(base_ + size_, size_, PROT_NONE);
  }
  bool ok() const { return base_ != nullptr; }
  size_t size() const { return size_; }
  uint8_t* at(size_t offset) const { return base_ + offset; }

  void put(size_t offset, const Bytes& bytes) {
    mprotect(base_, size_, PROT_READ | PROT_WRITE);
    std::memcpy(base_ + offset, bytes.data(), bytes.size());
    mprotect(base_, size_, PROT_READ | PROT_EXEC);
  }

 private:
  size_t size_;
  uint8_t* base_ = nullptr;
};

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes le64(uint64_t v) {
  Bytes b = le32(static_cast<uint32_t>(v));
  Bytes h = le32(static_cast<uint32_t>(v >> 32));
  b.insert(b.end(), h.begin(), h.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

#if defined(__x86_64__)
const Bytes kTestArg = {0x85, 0xff};                        // test edi, edi
const Bytes kLeaArgPlus7 = {0x8d, 0x47, 0x07};              // lea eax, [rdi+7]
const Bytes kPopResult = {0x58};                            // pop rax
const Bytes kLoadReturnAddress = {0x48, 0x8b, 0x04, 0x24};  // mov rax, [rsp]
const Bytes kAddResult = {0x48, 0x05};                      // add rax, imm32
#else
const Bytes kTestArg = {0x85, 0xc0};                  // test eax, eax
const Bytes kLeaArgPlus7 = {0x8d, 0x40, 0x07};        // lea eax, [eax+7]
const Bytes kPopResult = {0x58};                      // pop eax
const Bytes kLoadReturnAddress = {0x8b, 0x04, 0x24};  // mov eax, [esp]
const Bytes kAddResult = {0x05};                      // add eax, imm32
#endif
const Bytes kRet = {0xc3};
const Bytes kMovOne = {0xb8, 1, 0, 0, 0};  // mov eax, 1
const Bytes kMovTwo = {0xb8, 2, 0, 0, 0};  // mov eax, 2

constexpr size_t kFunction = 0x100;  // where a synthetic function starts in its page
constexpr size_t kHelper = 0x40;     // a callee, relative to the function
constexpr size_t kData = 0x80;       // a data word, relative to the function
constexpr uint64_t kDataValue = 0x1122334455667788ull;

// One synthetic function: its bytes, an optional helper and data word, and
// what it returns for arguments 0 and 1 (given its own address).
struct SynthCase {
  const char* what;
  Bytes code;
  Bytes helper;
  size_t offset;  // start of the function in its page
  std::function<uintptr_t(uintptr_t self, uintptr_t arg)> expected;
};

// Running code is patched over one instruction only: a prologue whose first
// instruction is shorter than the patch (and is no frame set-up) is refused
// for it, and hooked when the caller says no thread runs it.
bool firstInstructionCoversPatch(const Bytes& code) {
  hook::DisplacedCode displaced;
  return hook::analyzeCode(code.data(), code.size(), 0x1000, 0, &displaced) == HookStatus::kOk &&
         displaced.count == 1;
}

std::vector<SynthCase> relocatableCases() {
  auto twoWay = [](uintptr_t, uintptr_t arg) -> uintptr_t { return arg == 0 ? 2 : 1; };
  std::vector<SynthCase> cases = {
    // test; je rel8 (out of the displaced bytes); mov eax,1; ret; mov eax,2; ret
    {"conditional branch rel8",
     cat({kTestArg, {0x74, 0x06}, kMovOne, kRet, kMovTwo, kRet}),
     {},
     kFunction,
     twoWay},
    // test; je rel32; mov eax,1; ret; mov eax,2; ret
    {"conditional branch rel32",
     cat({kTestArg, {0x0f, 0x84}, le32(6), kMovOne, kRet, kMovTwo, kRet}),
     {},
     kFunction,
     twoWay},
    // The same at an address whose patch does not fit one aligned word.
    {"conditional branch at an unaligned address",
     cat({kTestArg, {0x74, 0x06}, kMovOne, kRet, kMovTwo, kRet}),
     {},
     kFunction + 5,
     twoWay},
    // call helper; add eax,1; ret  (helper: lea eax,[arg+7]; ret)
    {"call rel32", cat({{0xe8}, le32(kHelper - 5), {0x83, 0xc0, 0x01}, kRet}),
     cat({kLeaArgPlus7, kRet}), kFunction,
     [](uintptr_t, uintptr_t arg) -> uintptr_t { return (arg + 8) & 0xffffffffu; }},
    // jmp helper (a tail call)
    {"jump rel32", cat({{0xe9}, le32(kHelper - 5)}), cat({kLeaArgPlus7, kRet}), kFunction,
     [](uintptr_t, uintptr_t arg) -> uintptr_t { return (arg + 7) & 0xffffffffu; }},
    // call next; pop result; ret: the original return address
    {"call to the next instruction",
     cat({{0xe8}, le32(0), kPopResult, kRet}),
     {},
     kFunction,
     [](uintptr_t self, uintptr_t) { return self + 5; }},
    // call thunk; add result, 0x40; ret  (thunk: load the return address; ret)
    {"program-counter thunk", cat({{0xe8}, le32(kHelper - 5), kAddResult, le32(0x40), kRet}),
     cat({kLoadReturnAddress, kRet}), kFunction,
     [](uintptr_t self, uintptr_t) { return self + 5 + 0x40; }},
#if defined(__x86_64__)
    // mov rcx,rdi; jrcxz rel8; mov eax,1; ret; mov eax,2; ret
    {"jrcxz",
     cat({{0x48, 0x89, 0xf9, 0xe3, 0x06}, kMovOne, kRet, kMovTwo, kRet}),
     {},
     kFunction,
     twoWay},
    // mov rax,[rip+disp]; ret: loads the data word
    {"rip-relative load",
     cat({{0x48, 0x8b, 0x05}, le32(kData - 7), kRet}),
     {},
     kFunction,
     [](uintptr_t, uintptr_t) -> uintptr_t { return kDataValue; }},
    // lea rax,[rip+disp]; ret: the data word's address
    {"rip-relative address",
     cat({{0x48, 0x8d, 0x05}, le32(kData - 7), kRet}),
     {},
     kFunction,
     [](uintptr_t self, uintptr_t) { return self + kData; }},
    // cmp dword [rip+disp], imm32 (displacement before an immediate); sete al; movzx eax,al; ret
    {"rip-relative compare with an immediate",
     cat({{0x81, 0x3d},
          le32(kData - 10),
          le32(static_cast<uint32_t>(kDataValue)),
          {0x0f, 0x94, 0xc0},
          {0x0f, 0xb6, 0xc0},
          kRet}),
     {},
     kFunction,
     [](uintptr_t, uintptr_t) -> uintptr_t { return 1; }},
#else
    // mov ecx,eax; jecxz rel8; mov eax,1; ret; mov eax,2; ret
    {"jecxz", cat({{0x89, 0xc1, 0xe3, 0x06}, kMovOne, kRet, kMovTwo, kRet}), {}, kFunction, twoWay},
#endif
  };
  return cases;
}

// Places a case in a fresh page; returns the function.
SynthFn place(CodePage* page, const SynthCase& c) {
  page->put(c.offset, c.code);
  if (!c.helper.empty()) page->put(c.offset + kHelper, c.helper);
  page->put(c.offset + kData, le64(kDataValue));
  return reinterpret_cast<SynthFn>(page->at(c.offset));
}

std::atomic<long> gSynthCalls{0};
void* gSynthEntry = nullptr;

uintptr_t RISK_SYNTH_CC synthReplacement(uintptr_t arg) {
  gSynthCalls.fetch_add(1, std::memory_order_relaxed);
  SynthFn original = reinterpret_cast<SynthFn>(__atomic_load_n(&gSynthEntry, __ATOMIC_ACQUIRE));
  return original(arg) + kHookedBonus;
}

std::string permsAt(const void* address) {
  std::string perms;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& e) {
    if (a < e.start || a >= e.end) return 1;
    perms = e.perms;
    return 0;
  });
  return perms;
}

void expectNear(const void* entry, const void* target) {
#if defined(__x86_64__)
  intptr_t distance = reinterpret_cast<intptr_t>(entry) - reinterpret_cast<intptr_t>(target);
  EXPECT_LT(distance < 0 ? -distance : distance, intptr_t{1} << 31);
#else
  (void)entry;
  (void)target;
#endif
}

TEST(InlineHookTest, RelocatedProloguesBehaveLikeTheOriginal) {
  for (const SynthCase& c : relocatableCases()) {
    SCOPED_TRACE(c.what);
    CodePage page;
    ASSERT_TRUE(page.ok());
    SynthFn fn = place(&page, c);
    uintptr_t self = reinterpret_cast<uintptr_t>(fn);
    Bytes before(page.at(c.offset), page.at(c.offset) + 16);
    for (uintptr_t arg : {0, 1})
      ASSERT_EQ(fn(arg), c.expected(self, arg)) << "unhooked, arg " << arg;

    gSynthCalls = 0;
    CodeUse use = CodeUse::kMayRun;
    if (!firstInstructionCoversPatch(c.code)) {
      void* untouched = nullptr;
      EXPECT_EQ(
          installInlineHook(reinterpret_cast<void*>(fn), reinterpret_cast<void*>(&synthReplacement),
                            &untouched, c.code.size()),
          HookStatus::kNotStopFree);
      EXPECT_EQ(untouched, nullptr);
      EXPECT_EQ(Bytes(page.at(c.offset), page.at(c.offset) + 16), before);
      use = CodeUse::kNotRunning;
    }
    ASSERT_EQ(installInlineHook(reinterpret_cast<void*>(fn),
                                reinterpret_cast<void*>(&synthReplacement), &gSynthEntry, 0, use),
              HookStatus::kOk);
    ASSERT_NE(gSynthEntry, nullptr);
    expectNear(gSynthEntry, reinterpret_cast<void*>(fn));
    SynthFn entry = reinterpret_cast<SynthFn>(gSynthEntry);
    for (uintptr_t arg : {0, 1}) {
      EXPECT_EQ(fn(arg), c.expected(self, arg) + kHookedBonus) << "hooked, arg " << arg;
      EXPECT_EQ(entry(arg), c.expected(self, arg)) << "entry, arg " << arg;
    }
    EXPECT_EQ(gSynthCalls.load(), 2);
    EXPECT_EQ(permsAt(reinterpret_cast<const void*>(fn)), "r-xp");

    ASSERT_EQ(removeInlineHook(reinterpret_cast<void*>(fn)), HookStatus::kOk);
    EXPECT_EQ(Bytes(page.at(c.offset), page.at(c.offset) + 16), before);
    for (uintptr_t arg : {0, 1})
      EXPECT_EQ(fn(arg), c.expected(self, arg)) << "removed, arg " << arg;
    EXPECT_EQ(entry(1), c.expected(self, 1));  // the entry outlives the hook
    EXPECT_EQ(gSynthCalls.load(), 2);
  }
}

// --- Refusals ---------------------------------------------------------------

struct RefusalCase {
  const char* what;
  Bytes code;
  size_t offset;    // in the page
  size_t codeSize;  // as passed to the engine
  HookStatus expected;
};

std::vector<RefusalCase> refusalCases(size_t pageSize) {
  std::vector<RefusalCase> cases = {
    // xor eax,eax; jne back to the first byte; nop; nop; ret
    {"jump back into the patch",
     {0x31, 0xc0, 0x75, 0xfc, 0x90, 0x90, 0xc3},
     kFunction,
     0,
     HookStatus::kBranchIntoPatch},
    // je +1 (into the displaced nops)
    {"branch forward into the patch",
     {0x74, 0x01, 0x90, 0x90, 0x90, 0xc3},
     kFunction,
     0,
     HookStatus::kBranchIntoPatch},
    // call itself
    {"call into the patch", cat({{0xe8}, le32(0xfffffffbu), kRet}), kFunction, 0,
     HookStatus::kBranchIntoPatch},
    // xor eax,eax; ret (then int3 padding)
    {"return before the patch ends", {0x31, 0xc0, 0xc3}, kFunction, 0, HookStatus::kTooShort},
    // jmp short away after two bytes
    {"short jump before the patch ends",
     {0xeb, 0x10, 0x90, 0x90, 0x90, 0x90},
     kFunction,
     0,
     HookStatus::kTooShort},
    // nop; nop; int3 padding
    {"padding before the patch ends", {0x90, 0x90}, kFunction, 0, HookStatus::kTooShort},
    // mov eax,1; ret, but the function is said to be 4 bytes long
    {"function shorter than the patch", cat({kMovOne, kRet}), kFunction, 4, HookStatus::kTooShort},
    // nop; then the last displaced instruction would cross the function's end
    {"instruction crossing the function's end", cat({{0x90}, kMovOne, kRet}), kFunction, 5,
     HookStatus::kTooShort},
    {"undefined opcode",
     {0x90, 0x0f, 0x0a, 0x90, 0x90, 0x90},
     kFunction,
     0,
     HookStatus::kUndecodable},
    {"lock prefix on a nop",
     {0xf0, 0x90, 0x90, 0x90, 0x90, 0x90},
     kFunction,
     0,
     HookStatus::kUndecodable},
#if defined(__x86_64__)
    // mov rax, imm64 cut by the guard page
    {"instruction running off the mapping",
     {0x48, 0xb8, 0x11, 0x22},
     pageSize - 4,
     0,
     HookStatus::kUndecodable},
    // mov rax,[rip-7]: reads the function's own first bytes
    {"rip-relative read of the patch", cat({{0x48, 0x8b, 0x05}, le32(0xfffffff9u), kRet}),
     kFunction, 0, HookStatus::kBranchIntoPatch},
#else
    // mov eax, imm32 cut by the guard page
    {"instruction running off the mapping",
     {0xb8, 0x11, 0x22},
     pageSize - 3,
     0,
     HookStatus::kUndecodable},
    // jmp rel16
    {"16-bit jump", {0x66, 0xe9, 0x10, 0x00, 0x90, 0x90}, kFunction, 0, HookStatus::kUnrelocatable},
#endif
  };
  return cases;
}

class InlineHookRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // Expects `status`, the entry pointer untouched and one log line naming
  // the refusal.
  void expectRefused(void* target, void* replacement, HookStatus expected, size_t codeSize = 0) {
    platform_test::StderrCapture capture(dir_.path("stderr.txt"));
    void* const unset = reinterpret_cast<void*>(&synthReplacement);
    void* entry = unset;
    HookStatus status = installInlineHook(target, replacement, &entry, codeSize);
    std::string log = capture.text();
    EXPECT_EQ(status, expected) << hookStatusName(status);
    EXPECT_EQ(entry, unset);
    EXPECT_NE(log.find("E/Risk: inline hook at"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("refused: ") + hookStatusName(expected)), std::string::npos)
        << log;
  }
  platform_test::TempDir dir_;
};

TEST_F(InlineHookRefusalTest, UnsafeProloguesAreRefusedAndLeftAlone) {
  CodePage page;
  ASSERT_TRUE(page.ok());
  for (const RefusalCase& c : refusalCases(page.size())) {
    SCOPED_TRACE(c.what);
    page.put(c.offset, c.code);
    Bytes before(page.at(c.offset), page.at(c.offset) + c.code.size());
    expectRefused(page.at(c.offset), reinterpret_cast<void*>(&synthReplacement), c.expected,
                  c.codeSize);
    EXPECT_EQ(Bytes(page.at(c.offset), page.at(c.offset) + c.code.size()), before);
    EXPECT_EQ(permsAt(page.at(c.offset)), "r-xp");
    page.put(c.offset, Bytes(c.code.size(), 0xcc));
  }
}

TEST_F(InlineHookRefusalTest, BadArgumentsAndNonCodeAreRefused) {
  CodePage page;
  ASSERT_TRUE(page.ok());
  page.put(kFunction, cat({kMovOne, kRet}));
  void* fn = page.at(kFunction);
  void* replacement = reinterpret_cast<void*>(&synthReplacement);
  expectRefused(nullptr, replacement, HookStatus::kInvalidArgument);
  expectRefused(fn, nullptr, HookStatus::kInvalidArgument);
  expectRefused(fn, fn, HookStatus::kInvalidArgument);
  EXPECT_EQ(installInlineHook(fn, replacement, nullptr), HookStatus::kInvalidArgument);

  static unsigned char data[64] = {0xb8, 1, 0, 0, 0, 0xc3};
  expectRefused(data, replacement, HookStatus::kNotCode);
  std::vector<unsigned char> heap(data, data + sizeof data);
  expectRefused(heap.data(), replacement, HookStatus::kNotCode);
}

TEST_F(InlineHookRefusalTest, ATargetIsHookedOnceAtATime) {
  CodePage page;
  ASSERT_TRUE(page.ok());
  page.put(kFunction, cat({kMovOne, kRet}));
  void* fn = page.at(kFunction);
  void* replacement = reinterpret_cast<void*>(&synthReplacement);
  ASSERT_EQ(installInlineHook(fn, replacement, &gSynthEntry), HookStatus::kOk);
  expectRefused(fn, replacement, HookStatus::kAlreadyHooked);
  ASSERT_EQ(removeInlineHook(fn), HookStatus::kOk);
  EXPECT_EQ(removeInlineHook(fn), HookStatus::kNotHooked);
  // Hooked again after removal, with a new entry.
  void* first = gSynthEntry;
  ASSERT_EQ(installInlineHook(fn, replacement, &gSynthEntry), HookStatus::kOk);
  EXPECT_NE(gSynthEntry, first);
  EXPECT_EQ(reinterpret_cast<SynthFn>(fn)(0), 1 + kHookedBonus);
  ASSERT_EQ(removeInlineHook(fn), HookStatus::kOk);
}

TEST_F(InlineHookRefusalTest, ACodeChangeUnderneathIsNotUndone) {
  CodePage page;
  ASSERT_TRUE(page.ok());
  page.put(kFunction, cat({kMovOne, kRet}));
  void* fn = page.at(kFunction);
  ASSERT_EQ(installInlineHook(fn, reinterpret_cast<void*>(&synthReplacement), &gSynthEntry),
            HookStatus::kOk);
  Bytes other = cat({kMovTwo, kRet});
  page.put(kFunction, other);  // someone else rewrote the patch
  platform_test::StderrCapture capture(dir_.path("stderr.txt"));
  EXPECT_EQ(removeInlineHook(fn), HookStatus::kCodeChanged);
  EXPECT_NE(capture.text().find("not removed: code changed"), std::string::npos);
  EXPECT_EQ(Bytes(page.at(kFunction), page.at(kFunction) + other.size()), other);
}

// --- Past the frame set-up --------------------------------------------------
//
// Running code whose first instruction is shorter than the patch is patched
// on the first long instruction after its frame set-up; the adapter takes
// the set-up back before the replacement runs, the entry replays it.

#if defined(__x86_64__)
const Bytes kEndbr = {0xf3, 0x0f, 0x1e, 0xfa};
const Bytes kSubSp16 = {0x48, 0x83, 0xec, 0x10};
const Bytes kAddSp16 = {0x48, 0x83, 0xc4, 0x10};
const Bytes kMovBpSp = {0x48, 0x89, 0xe5};
const Bytes kLeaArgBx = {0x8d, 0x04, 0x1f};              // lea eax, [rdi+rbx]
const Bytes kLeaResultBx40 = {0x48, 0x8d, 0x43, 0x40};   // lea rax, [rbx+0x40]
const Bytes kLoadReturnToBx = {0x48, 0x8b, 0x1c, 0x24};  // mov rbx, [rsp]
const Bytes kPushR12 = {0x41, 0x54};
const Bytes kPopR12 = {0x41, 0x5c};
#else
const Bytes kEndbr = {0xf3, 0x0f, 0x1e, 0xfb};
const Bytes kSubSp16 = {0x83, 0xec, 0x10};
const Bytes kAddSp16 = {0x83, 0xc4, 0x10};
const Bytes kMovBpSp = {0x89, 0xe5};
const Bytes kLeaArgBx = {0x8d, 0x04, 0x18};        // lea eax, [eax+ebx]
const Bytes kLeaResultBx40 = {0x8d, 0x43, 0x40};   // lea eax, [ebx+0x40]
const Bytes kLoadReturnToBx = {0x8b, 0x1c, 0x24};  // mov ebx, [esp]
const Bytes kPushR12 = {0x56};                     // push esi
const Bytes kPopR12 = {0x5e};                      // pop esi
#endif
const Bytes kPushBx = {0x53};
const Bytes kPopBx = {0x5b};
const Bytes kPushBp = {0x55};
const Bytes kPopBp = {0x5d};
Bytes movBx(uint32_t value) { return cat({{0xbb}, le32(value)}); }  // mov ebx, imm32

struct FrameCase {
  const char* what;
  Bytes code;
  Bytes helper;
  size_t site;  // where the patch must go
  std::function<uintptr_t(uintptr_t self, uintptr_t arg)> expected;
};

std::vector<FrameCase> frameCases() {
  auto plus = [](uintptr_t, uintptr_t arg) -> uintptr_t { return (arg + 0x1234) & 0xffffffffu; };
  const Bytes pushesAndSub = cat({kPushBx, kSubSp16});
  const Bytes framePointer = cat({kEndbr, kPushBp, kMovBpSp, kPushR12, kPushBx});
  return {
      // push rbx; sub rsp,16 | mov ebx,0x1234; lea eax,[arg+rbx]; add rsp,16; pop rbx; ret
      {"push and stack adjustment",
       cat({pushesAndSub, movBx(0x1234), kLeaArgBx, kAddSp16, kPopBx, kRet}),
       {},
       pushesAndSub.size(),
       plus},
      // endbr; push rbp; mov rbp,rsp; push r12; push rbx | mov ebx,...; ...
      {"frame pointer, endbr and two pushes",
       cat({framePointer, movBx(0x1234), kLeaArgBx, kPopBx, kPopR12, kPopBp, kRet}),
       {},
       framePointer.size(),
       plus},
      // push rbx | call thunk (returns its return address in rbx); lea result,[rbx+0x40];
      // pop rbx; ret: the relocated call still returns into the original code.
      {"program-counter thunk after a push",
       cat({kPushBx, {0xe8}, le32(kHelper - 6), kLeaResultBx40, kPopBx, kRet}),
       cat({kLoadReturnToBx, kRet}), 1, [](uintptr_t self, uintptr_t) { return self + 6 + 0x40; }},
  };
}

TEST(InlineHookFrameTest, ShortFirstInstructionIsPatchedPastTheSetUp) {
  for (const FrameCase& c : frameCases()) {
    SCOPED_TRACE(c.what);
    CodePage page;
    ASSERT_TRUE(page.ok());
    page.put(kFunction, c.code);
    if (!c.helper.empty()) page.put(kFunction + kHelper, c.helper);
    SynthFn fn = reinterpret_cast<SynthFn>(page.at(kFunction));
    const uintptr_t self = reinterpret_cast<uintptr_t>(fn);
    const Bytes before(page.at(kFunction), page.at(kFunction) + c.code.size());
    for (uintptr_t arg : {0, 7}) ASSERT_EQ(fn(arg), c.expected(self, arg)) << "unhooked";

    gSynthCalls = 0;
    ASSERT_EQ(
        installInlineHook(reinterpret_cast<void*>(fn), reinterpret_cast<void*>(&synthReplacement),
                          &gSynthEntry, c.code.size()),
        HookStatus::kOk);
    EXPECT_EQ(inlineHookSite(reinterpret_cast<void*>(fn)), self + c.site);
    // Only the instruction at the site was replaced.
    const uint8_t* live = page.at(kFunction);
    for (size_t i = 0; i < c.code.size(); ++i) {
      if (i >= c.site && i < c.site + hook::kPatchLength) continue;
      EXPECT_EQ(live[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(live[c.site], 0xe9);
    SynthFn entry = reinterpret_cast<SynthFn>(gSynthEntry);
    for (uintptr_t arg : {0, 7}) {
      EXPECT_EQ(fn(arg), c.expected(self, arg) + kHookedBonus) << "hooked, arg " << arg;
      EXPECT_EQ(entry(arg), c.expected(self, arg)) << "entry, arg " << arg;
    }
    EXPECT_EQ(gSynthCalls.load(), 2);
    EXPECT_EQ(permsAt(live), "r-xp");

    ASSERT_EQ(removeInlineHook(reinterpret_cast<void*>(fn)), HookStatus::kOk);
    EXPECT_EQ(inlineHookSite(reinterpret_cast<void*>(fn)), 0u);
    EXPECT_EQ(Bytes(live, live + c.code.size()), before);
    EXPECT_EQ(fn(7), c.expected(self, 7));
  }
}

struct StopFreeRefusal {
  const char* what;
  Bytes code;
  bool sizeKnown;  // the engine is told the function's size
};

std::vector<StopFreeRefusal> stopFreeRefusals() {
  const Bytes setUp = cat({kPushBx, kSubSp16});
  const uint8_t site = static_cast<uint8_t>(setUp.size());
  // The body after the set-up and the site: test arg; je <back>; epilogue.
  auto withBranchBackTo = [&](size_t destination) {
    Bytes head = cat({setUp, movBx(0x1234), kTestArg});
    int8_t rel =
        static_cast<int8_t>(static_cast<int>(destination) - static_cast<int>(head.size() + 2));
    return cat({head, {0x74, static_cast<uint8_t>(rel)}, kAddSp16, kPopBx, kRet});
  };
  Bytes longSetUp;
  while (longSetUp.size() <= hook::kMaxFrameSetupLength) longSetUp = cat({longSetUp, kPushR12});
  const Bytes plain = cat({setUp, movBx(0x1234), kLeaArgBx, kAddSp16, kPopBx, kRet});
  std::vector<StopFreeRefusal> cases = {
      {"no frame set-up before the short first instruction",
       cat({kTestArg, {0x74, 0x06}, kMovOne, kRet, kMovTwo, kRet}), true},
      {"frame set-up, but the function's size is not known", plain, false},
      {"a branch back onto the site", withBranchBackTo(site), true},
      {"a branch into the set-up", withBranchBackTo(1), true},
      {"a branch into the site's instruction", withBranchBackTo(site + 2u), true},
      {"a set-up longer than the engine looks", cat({longSetUp, movBx(1), kRet}), true},
      {"frame pointer set without being pushed", cat({kMovBpSp, movBx(1), kRet}), true},
      {"push of an immediate", cat({{0x6a, 0x01}, movBx(1), kRet}), true},
  };
  return cases;
}

TEST_F(InlineHookRefusalTest, RunningCodeWithoutAStopFreeSiteIsRefused) {
  CodePage page;
  ASSERT_TRUE(page.ok());
  for (const StopFreeRefusal& c : stopFreeRefusals()) {
    SCOPED_TRACE(c.what);
    page.put(kFunction, c.code);
    const Bytes before(page.at(kFunction), page.at(kFunction) + c.code.size());
    expectRefused(page.at(kFunction), reinterpret_cast<void*>(&synthReplacement),
                  HookStatus::kNotStopFree, c.sizeKnown ? c.code.size() : 0);
    EXPECT_EQ(Bytes(page.at(kFunction), page.at(kFunction) + c.code.size()), before);
    page.put(kFunction, Bytes(c.code.size(), 0xcc));
  }
}

// --- libc functions -----------------------------------------------------------

void* libcFunction(const char* name, size_t* size = nullptr) {
  ExportedSymbol symbol;
  if (!findExportedSymbol("libc.so.6", name, &symbol) || symbol.indirect) return nullptr;
  if (size != nullptr) *size = symbol.size;
  return reinterpret_cast<void*>(symbol.address);
}

// Hooks a libc function of this test process as running code where the
// engine finds a stop-free site, else (kNotStopFree: a prologue without frame
// set-up) as code no thread runs meanwhile, which holds here: no other thread
// of the test calls it.
HookStatus hookLibc(void* target, size_t size, void* replacement, void** entry) {
  HookStatus status = installInlineHook(target, replacement, entry, size);
  if (status != HookStatus::kNotStopFree) return status;
  return installInlineHook(target, replacement, entry, size, CodeUse::kNotRunning);
}

// The CPU-specific function behind an indirect libc symbol, as the loader
// chose it.
void* libcResolved(const char* name) {
  void* handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* address = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (handle != nullptr) dlclose(handle);
  return address;
}

using GetpidFn = pid_t (*)();
std::atomic<long> gGetpidCalls{0};
void* gGetpidEntry = nullptr;

pid_t countingGetpid() {
  gGetpidCalls.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<GetpidFn>(__atomic_load_n(&gGetpidEntry, __ATOMIC_ACQUIRE))();
}

TEST(InlineHookLibcTest, GetpidCallsThroughAndReturnsThePid) {
  void* target = libcFunction("getpid");
  ASSERT_NE(target, nullptr);
  const pid_t pid = static_cast<pid_t>(sys::getpid());
  std::string perms = permsAt(target);
  gGetpidCalls = 0;
  ASSERT_EQ(installInlineHook(target, reinterpret_cast<void*>(&countingGetpid), &gGetpidEntry),
            HookStatus::kOk);
  expectNear(gGetpidEntry, target);
  EXPECT_EQ(permsAt(target), perms);
  EXPECT_EQ(getpid(), pid);  // through the program's own call
  EXPECT_EQ(reinterpret_cast<GetpidFn>(target)(), pid);
  EXPECT_EQ(reinterpret_cast<GetpidFn>(gGetpidEntry)(), pid);
  EXPECT_EQ(gGetpidCalls.load(), 2);
  ASSERT_EQ(removeInlineHook(target), HookStatus::kOk);
  EXPECT_EQ(getpid(), pid);
  EXPECT_EQ(gGetpidCalls.load(), 2);
}

using OpenFn = int (*)(const char*, int, ...);
std::atomic<long> gOpenCalls{0};
void* gOpenEntry = nullptr;

int countingOpen(const char* path, int flags, ...) {
  unsigned mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, unsigned);
    va_end(ap);
  }
  gOpenCalls.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<OpenFn>(__atomic_load_n(&gOpenEntry, __ATOMIC_ACQUIRE))(path, flags,
                                                                                  mode);
}

struct OpenOutcome {
  int result;
  int error;
};

OpenOutcome openWith(OpenFn fn, const std::string& path, int flags, unsigned mode = 0) {
  errno = 0;
  int fd = fn(path.c_str(), flags, mode);
  OpenOutcome outcome{fd, errno};
  if (fd >= 0) close(fd);
  return outcome;
}

TEST(InlineHookLibcTest, OpenKeepsResultsAndErrno) {
  platform_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string existing = dir.write("present.txt", "x");
  std::string missing = dir.path("absent/none.txt");
  std::string created = dir.path("created.txt");
  size_t size = 0;
  OpenFn target = reinterpret_cast<OpenFn>(libcFunction("open", &size));
  ASSERT_NE(target, nullptr);

  OpenOutcome plainMissing = openWith(target, missing, O_RDONLY);
  OpenOutcome plainDirectory = openWith(target, dir.root(), O_WRONLY);
  ASSERT_EQ(plainMissing.result, -1);
  ASSERT_EQ(plainMissing.error, ENOENT);

  gOpenCalls = 0;
  ASSERT_EQ(hookLibc(reinterpret_cast<void*>(target), size, reinterpret_cast<void*>(&countingOpen),
                     &gOpenEntry),
            HookStatus::kOk);
  OpenOutcome hookedExisting = openWith(target, existing, O_RDONLY);
  OpenOutcome hookedMissing = openWith(target, missing, O_RDONLY);
  OpenOutcome hookedDirectory = openWith(target, dir.root(), O_WRONLY);
  OpenOutcome hookedCreated = openWith(target, created, O_WRONLY | O_CREAT | O_EXCL, 0600);
  long calls = gOpenCalls.load();
  ASSERT_EQ(removeInlineHook(reinterpret_cast<void*>(target)), HookStatus::kOk);

  EXPECT_GE(hookedExisting.result, 0);
  EXPECT_EQ(hookedMissing.result, plainMissing.result);
  EXPECT_EQ(hookedMissing.error, plainMissing.error);
  EXPECT_EQ(hookedDirectory.result, plainDirectory.result);
  EXPECT_EQ(hookedDirectory.error, plainDirectory.error);
  EXPECT_GE(hookedCreated.result, 0);
  struct stat st;
  ASSERT_EQ(stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GE(calls, 4);
}

using StrlenFn = size_t (*)(const char*);
std::atomic<long> gStrlenCalls{0};
void* gStrlenEntry = nullptr;

size_t countingStrlen(const char* s) {
  gStrlenCalls.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<StrlenFn>(__atomic_load_n(&gStrlenEntry, __ATOMIC_ACQUIRE))(s);
}

TEST(InlineHookLibcTest, TheCpuSpecificStrlenCallsThrough) {
  StrlenFn target = reinterpret_cast<StrlenFn>(libcResolved("strlen"));
  ASSERT_NE(target, nullptr);
  std::vector<std::string> samples;
  for (size_t n : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 4095, 4097}) samples.emplace_back(n, 'q');
  gStrlenCalls = 0;
  ASSERT_EQ(hookLibc(reinterpret_cast<void*>(target), 0, reinterpret_cast<void*>(&countingStrlen),
                     &gStrlenEntry),
            HookStatus::kOk);
  std::vector<size_t> lengths;
  for (const std::string& s : samples) lengths.push_back(target(s.c_str()));
  long calls = gStrlenCalls.load();
  ASSERT_EQ(removeInlineHook(reinterpret_cast<void*>(target)), HookStatus::kOk);
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(lengths[i], samples[i].size());
  EXPECT_GE(calls, static_cast<long>(samples.size()));
}

// --- Many threads -----------------------------------------------------------

// Threads call a target without pause while the main thread installs and
// removes its hook again and again. A call that starts and ends while the
// hook is known to be in place must go through the replacement; every call
// must return the right value.
class CallingThreads {
 public:
  struct Counters {
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> certain{0};
    std::atomic<uint64_t> unhooked{0};
    std::atomic<uint64_t> missed{0};
    std::atomic<uint64_t> wrong{0};
  };

  // call(i) returns true when the result was right; `hooked` is set when it
  // came through the replacement.
  using Call = std::function<bool(uint64_t i, bool* hooked)>;

  CallingThreads(size_t count, Call call) : counters_(count) {
    for (size_t t = 0; t < count; ++t) {
      threads_.emplace_back([this, t, call] {
        Counters& c = counters_[t];
        for (uint64_t i = 0; !stop_.load(std::memory_order_acquire); ++i) {
          int before = phase_.load(std::memory_order_acquire);
          bool hooked = false;
          if (!call(i, &hooked)) c.wrong.fetch_add(1, std::memory_order_relaxed);
          int after = phase_.load(std::memory_order_acquire);
          if (before == 1 && after == 1) {
            c.certain.fetch_add(1, std::memory_order_relaxed);
            if (!hooked) c.missed.fetch_add(1, std::memory_order_relaxed);
          }
          if (before == 0 && after == 0) c.unhooked.fetch_add(1, std::memory_order_relaxed);
          c.total.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  ~CallingThreads() {
    stop_.store(true, std::memory_order_release);
    for (std::thread& t : threads_) t.join();
  }

  void setPhase(int phase) { phase_.store(phase, std::memory_order_release); }

  // Waits until every thread has made `calls` more calls of the kind
  // counted by `member` (a hang guard, not a time limit on the engine).
  bool waitForEach(std::atomic<uint64_t> Counters::*member, uint64_t calls) {
    std::vector<uint64_t> start;
    for (Counters& c : counters_) start.push_back((c.*member).load());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t t = 0; t < counters_.size(); ++t) {
      while ((counters_[t].*member).load() < start[t] + calls) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sched_yield();
      }
    }
    return true;
  }

  uint64_t sum(std::atomic<uint64_t> Counters::*member) const {
    uint64_t s = 0;
    for (const Counters& c : counters_) s += (c.*member).load();
    return s;
  }

 private:
  std::vector<Counters> counters_;
  std::vector<std::thread> threads_;
  std::atomic<int> phase_{0};
  std::atomic<bool> stop_{false};
};

constexpr size_t kThreads = 8;
constexpr int kCycles = 12;
constexpr uint64_t kCallsPerPhase = 200;

// Runs the install/remove cycles over `target` with threads calling it.
void stress(void* target, size_t codeSize, void* replacement, void** entry,
            std::atomic<long>* replacementCalls, CallingThreads::Call call) {
  using C = CallingThreads::Counters;
  *replacementCalls = 0;
  CallingThreads threads(kThreads, std::move(call));
  ASSERT_TRUE(threads.waitForEach(&C::unhooked, kCallsPerPhase));
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(installInlineHook(target, replacement, entry, codeSize), HookStatus::kOk)
        << "cycle " << cycle;
    threads.setPhase(1);
    ASSERT_TRUE(threads.waitForEach(&C::certain, kCallsPerPhase)) << "cycle " << cycle;
    threads.setPhase(2);
    ASSERT_EQ(removeInlineHook(target), HookStatus::kOk) << "cycle " << cycle;
    threads.setPhase(0);
    ASSERT_TRUE(threads.waitForEach(&C::unhooked, kCallsPerPhase)) << "cycle " << cycle;
  }
  EXPECT_EQ(threads.sum(&C::wrong), 0u);
  EXPECT_EQ(threads.sum(&C::missed), 0u);
  EXPECT_GE(static_cast<uint64_t>(replacementCalls->load()), threads.sum(&C::certain));
  EXPECT_LE(static_cast<uint64_t>(replacementCalls->load()), threads.sum(&C::total));
}

thread_local bool tCameThroughReplacement = false;
std::atomic<long> gStressGetpidCalls{0};
void* gStressGetpidEntry = nullptr;

pid_t stressGetpid() {
  gStressGetpidCalls.fetch_add(1, std::memory_order_relaxed);
  tCameThroughReplacement = true;
  return reinterpret_cast<GetpidFn>(__atomic_load_n(&gStressGetpidEntry, __ATOMIC_ACQUIRE))();
}

TEST(InlineHookStressTest, GetpidUnderManyCallingThreads) {
  void* target = libcFunction("getpid");
  ASSERT_NE(target, nullptr);
  const pid_t pid = static_cast<pid_t>(sys::getpid());
  stress(target, 0, reinterpret_cast<void*>(&stressGetpid), &gStressGetpidEntry,
         &gStressGetpidCalls, [pid](uint64_t, bool* hooked) {
           tCameThroughReplacement = false;
           bool right = getpid() == pid;
           *hooked = tCameThroughReplacement;
           return right;
         });
}

std::atomic<long> gStressSynthCalls{0};
void* gStressSynthEntry = nullptr;

uintptr_t RISK_SYNTH_CC stressSynth(uintptr_t arg) {
  gStressSynthCalls.fetch_add(1, std::memory_order_relaxed);
  SynthFn original =
      reinterpret_cast<SynthFn>(__atomic_load_n(&gStressSynthEntry, __ATOMIC_ACQUIRE));
  return original(arg) + kHookedBonus;
}

// lea eax,[arg+0x1234]; ret, put at offset 13 mod 16 of the page's
// function slot: one displaced instruction whose patch does not fit one
// atomic block (of 8 or 16 bytes), so every install and removal is a parked
// write. Returns the code written.
Bytes putLeaAcrossAnAtomicBlock(CodePage& page) {
#if defined(__x86_64__)
  const Bytes lea = {0x8d, 0x87};  // lea eax, [rdi+disp32]
#else
  const Bytes lea = {0x8d, 0x80};  // lea eax, [eax+disp32]
#endif
  const Bytes code = cat({lea, le32(0x1234), kRet});
  page.put(kFunction + 13, code);
  return code;
}

// A calling thread's call of a function that returns arg + 0x1234, or that
// plus kHookedBonus through the replacement; any other result is wrong.
CallingThreads::Call plainOrHooked(SynthFn fn) {
  return [fn](uint64_t i, bool* hooked) {
    uintptr_t arg = i & 0xff;
    uintptr_t plain = arg + 0x1234;
    uintptr_t result = fn(arg);
    *hooked = result == plain + kHookedBonus;
    return result == plain || *hooked;
  };
}

TEST(InlineHookStressTest, TargetAcrossAnAtomicBlockUnderManyCallingThreads) {
  CodePage page;
  ASSERT_TRUE(page.ok());
  const Bytes code = putLeaAcrossAnAtomicBlock(page);
  SynthFn fn = reinterpret_cast<SynthFn>(page.at(kFunction + 13));
  stress(reinterpret_cast<void*>(fn), code.size(), reinterpret_cast<void*>(&stressSynth),
         &gStressSynthEntry, &gStressSynthCalls, plainOrHooked(fn));
}

TEST(InlineHookStressTest, OneBytePushFirstUnderManyCallingThreads) {
  // push rbx; sub rsp,16 | mov ebx,0x1234; ...: threads run through the
  // set-up while the instruction after it is patched and put back, again
  // and again; none may run torn code or get a wrong result.
  CodePage page;
  ASSERT_TRUE(page.ok());
  const Bytes code = cat({kPushBx, kSubSp16, movBx(0x1234), kLeaArgBx, kAddSp16, kPopBx, kRet});
  page.put(kFunction, code);
  SynthFn fn = reinterpret_cast<SynthFn>(page.at(kFunction));
  stress(reinterpret_cast<void*>(fn), code.size(), reinterpret_cast<void*>(&stressSynth),
         &gStressSynthEntry, &gStressSynthCalls, plainOrHooked(fn));
}

}  // namespace
}  // namespace risk

namespace risk {
namespace {

// --- Fork ---------------------------------------------------------------------

std::atomic<long> gForkSynthCalls{0};
void* gForkSynthEntry = nullptr;

uintptr_t RISK_SYNTH_CC forkSynth(uintptr_t arg) {
  gForkSynthCalls.fetch_add(1, std::memory_order_relaxed);
  SynthFn original = reinterpret_cast<SynthFn>(__atomic_load_n(&gForkSynthEntry, __ATOMIC_ACQUIRE));
  return original(arg) + kHookedBonus;
}

// What a child found at the patch site and in a call of the function.
enum ChildVerdict : int {
  kChildFine = 0,
  kChildParked = 3,  // the first two bytes were the engine's jump to itself
  kChildTorn = 4,    // neither the original bytes nor a whole jump
  kChildWrongResult = 5,
};

TEST(InlineHookForkTest, NoChildSeesAHalfWrittenPatch) {
  // The site straddles an atomic block (offset 13 mod 16), so every install
  // and removal is a parked write. One thread installs and removes the hook
  // again and again while another forks; each child looks at the site and
  // calls the function (a hang there, on a parked entry, ends by SIGALRM).
  // The engine holds its lock across fork, so no child may see the middle
  // of a write.
  CodePage page;
  ASSERT_TRUE(page.ok());
  const Bytes code = putLeaAcrossAnAtomicBlock(page);
  uint8_t* site = page.at(kFunction + 13);
  SynthFn fn = reinterpret_cast<SynthFn>(site);

  // Installations are limited per process (kMaxInlineHooks), so the cycles
  // are few and each waits for forks made since the one before; two threads
  // fork meanwhile.
  constexpr int kCycles = 120;
  constexpr int kForkers = 2;
  std::atomic<bool> stop{false};
  std::atomic<int> children{0};
  std::atomic<bool> failed{false};
  std::atomic<int> verdicts[7] = {};  // [0..5] exit codes, [6] ended by a signal
  std::vector<std::thread> forkers;
  for (int f = 0; f < kForkers; ++f) {
    forkers.emplace_back([&] {
      while (!stop.load(std::memory_order_acquire)) {
        pid_t child = fork();
        if (child < 0) {
          failed.store(true);
          return;
        }
        if (child == 0) {
          alarm(10);
          uint8_t seen[hook::kPatchLength];
          std::memcpy(seen, site, sizeof seen);
          if (seen[0] == 0xeb && seen[1] == 0xfe) _exit(kChildParked);
          if (std::memcmp(seen, code.data(), sizeof seen) != 0 && seen[0] != 0xe9)
            _exit(kChildTorn);
          uintptr_t result = fn(7);
          if (result != 7 + 0x1234 && result != 7 + 0x1234 + kHookedBonus) _exit(kChildWrongResult);
          _exit(kChildFine);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child) {
          failed.store(true);
          return;
        }
        if (WIFSIGNALED(status)) {
          verdicts[6].fetch_add(1);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) < 6) {
          verdicts[WEXITSTATUS(status)].fetch_add(1);
        }
        children.fetch_add(1, std::memory_order_release);
      }
    });
  }
  int cycles = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (; cycles < kCycles && !failed.load(); ++cycles) {
    // A hang guard, not a time limit on the engine.
    const int before = children.load(std::memory_order_acquire);
    if (installInlineHook(site, reinterpret_cast<void*>(&forkSynth), &gForkSynthEntry,
                          code.size()) != HookStatus::kOk ||
        removeInlineHook(site) != HookStatus::kOk) {
      failed.store(true);
      break;
    }
    while (children.load(std::memory_order_acquire) < before + 2 &&
           std::chrono::steady_clock::now() < deadline) {
      sched_yield();
    }
  }
  stop.store(true, std::memory_order_release);
  for (std::thread& t : forkers) t.join();
  ASSERT_FALSE(failed.load()) << "an install, removal, fork or wait failed";
  ASSERT_EQ(cycles, kCycles) << "install/remove cycles before the deadline (120 s)";
  int bad[7];
  for (int i = 0; i < 7; ++i) bad[i] = verdicts[i].load();
  const int made = children.load();
  std::printf("%d children over %d install/remove cycles\n", made, cycles);
  EXPECT_EQ(bad[kChildParked], 0) << "children that saw a parked entry, of " << made;
  EXPECT_EQ(bad[kChildTorn], 0) << "children that saw torn bytes, of " << made;
  EXPECT_EQ(bad[kChildWrongResult], 0) << "children with a wrong result, of " << made;
  EXPECT_EQ(bad[6], 0) << "children ended by a signal (a hang ends by SIGALRM), of " << made;
  EXPECT_EQ(bad[1] + bad[2], 0);
}

}  // namespace
}  // namespace risk
