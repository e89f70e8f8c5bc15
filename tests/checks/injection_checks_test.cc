// I2, I3 and I4 against real fixtures in this process: libraries named and
// shaped like frameworks' agents, code in anonymous, memory-file, deleted
// and scratch-directory memory, a system library's code made writable with
// mprotect, and inline hooks placed by our own engine. A clean process finds
// nothing.
#include "checks/injection_checks.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "checks/injection_rules.h"
#include "checks/load_monitor.h"
#include "checks/process_memory.h"
#include "injection_test_support.h"
#include "platform/hook/inline_hook.h"
#include "platform/loaded_libraries.h"

namespace risk {
namespace injection {
namespace {

using injection_test::describe;
using injection_test::EventRecorder;
using injection_test::fixturePath;
using injection_test::hasCode;

// The scan tests put foreign code, altered memory or a hook into the running process, call a scan,
// and compare the codes and message text of the returned findings. Tests can share one process, so
// a fixture must be in place before its scan and be undone afterwards, or a later scan would
// report it. The last test needs no such fixture: it feeds byte sequences to the stub decoder,
// with a small table in place of memory.
size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
// mprotect takes only page-aligned addresses, so the offset within the page is masked off. This
// works because a page size is a power of two: with 0x1000, 0x12345 becomes 0x12000.
uintptr_t pageOf(uintptr_t address) { return address & ~(pageSize() - 1); }

void* openFixture(const char* file) {
  void* handle = dlopen(fixturePath(file).c_str(), RTLD_NOW);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

// The monitor stays quiet here: these tests look at the scans alone.
bool gateOff() { return false; }

TEST(InjectionScans, ACleanProcessFindsNothing) {
  EventRecorder events;
  void* plain = openFixture("librisk_fixture_plain.so");
  // The monitor's own hooks are not findings of I4.
  ASSERT_EQ(installLoadMonitor(&gateOff), 3u);
  // All three scans run while the plain library is loaded and the monitor's hooks are in place.
  // The recorder was set up earlier, so its empty list also shows that no scan sent an event.
  Findings libraries = scanLoadedLibraries();
  Findings maps = scanMemoryMaps();
  Findings entries = scanEntryPoints();
  EXPECT_TRUE(libraries.empty()) << describe(libraries);
  EXPECT_TRUE(maps.empty()) << describe(maps);
  EXPECT_TRUE(entries.empty()) << describe(entries);
  EXPECT_TRUE(events.events().empty()) << events.dump();
  dlclose(plain);
}

// --- I2 ------------------------------------------------------------------------

TEST(LoadedLibraryScan, FixturesNamedAndShapedLikeFrameworks) {
  EventRecorder events;
  void* handles[] = {openFixture("librisk_fixture_tooling.so"),
                     openFixture("frida-agent-fixture.so"), openFixture("librisk_vcam_fixture.so"),
                     openFixture("lib5f3c9a0e7b214d88a1c3e5f7092b4d6e.so"),
                     openFixture("librisk_fixture_plain.so")};
  Findings found = scanLoadedLibraries();
  const std::string all = describe(found);
  EXPECT_TRUE(hasCode(found, kCodeInstrumentationAgent,
                      "librisk_fixture_tooling.so exports frida_agent_main"))
      << all;
  EXPECT_TRUE(hasCode(found, kCodeEmbeddedInstrumentation,
                      "librisk_fixture_tooling.so exports gum_init_embedded"))
      << all;
  EXPECT_TRUE(hasCode(found, kCodeInstrumentationAgent,
                      "frida-agent-fixture.so named like \"frida-agent\""))
      << all;
  EXPECT_TRUE(hasCode(found, kCodeCameraModule, "librisk_vcam_fixture.so")) << all;
  EXPECT_TRUE(hasCode(found, kCodeGeneratedName, "lib5f3c9a0e7b214d88a1c3e5f7092b4d6e.so")) << all;
  // Five findings from four libraries: the tooling fixture gives two, one for each exported
  // symbol, and the agent, camera and generated-name fixtures one each. The exact count catches a
  // library reported twice.
  EXPECT_EQ(found.size(), 5u) << all;
  for (const Finding& f : found)
    EXPECT_EQ(f.message.find("librisk_fixture_plain"), std::string::npos) << f.message;
  // Each finding went out as an INJECT event.
  EXPECT_EQ(events.events().size(), found.size()) << events.dump();
  for (void* h : handles) dlclose(h);
}

// --- I3 ------------------------------------------------------------------------

TEST(MemoryMapScan, SystemLibraryCodeMadeWritableAndExecutable) {
  ExportedSymbol access;
  ASSERT_TRUE(findExportedSymbol("libc.so.6", "access", &access));
  void* page = reinterpret_cast<void*>(pageOf(access.address));
  // The page stays executable while it is writable, because libc code that shares the page with
  // access may be called during the scan.
  ASSERT_EQ(mprotect(page, pageSize(), PROT_READ | PROT_WRITE | PROT_EXEC), 0);
  Findings found = scanMemoryMaps();
  // The normal protection comes back before anything is judged. The second scan then shows that
  // the finding follows the present protection and isn't remembered from the first.
  ASSERT_EQ(mprotect(page, pageSize(), PROT_READ | PROT_EXEC), 0);
  EXPECT_TRUE(hasCode(found, kCodeWritableSystemCode, "libc.so.6")) << describe(found);
  Findings after = scanMemoryMaps();
  EXPECT_FALSE(hasCode(after, kCodeWritableSystemCode)) << describe(after);
}

TEST(MemoryMapScan, ElfImagesInAnonymousMemory) {
  const size_t page = pageSize();
  uint8_t header[64];
  std::ifstream in(fixturePath("librisk_fixture_plain.so"), std::ios::binary);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(header), sizeof header));
  // A hidden library: its header page read-only, its code right after it.
  uint8_t* image = static_cast<uint8_t*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(image, MAP_FAILED);
  // The copy has to come before the mprotect calls, which take write access away. They also split
  // the one mapping into a read-only page and an executable page, so the scan must relate the
  // header to the code in the mapping after it.
  std::memcpy(image, header, sizeof header);
  ASSERT_EQ(mprotect(image, page, PROT_READ), 0);
  ASSERT_EQ(mprotect(image + page, page, PROT_READ | PROT_EXEC), 0);
  Findings found = scanMemoryMaps();
  EXPECT_TRUE(hasCode(found, kCodeInjectedAnonymousCode, "ELF image in anonymous memory"))
      << describe(found);

  // An anonymous page of code alone, without a header, is not one.
  ASSERT_EQ(munmap(image, page), 0);
  Findings without = scanMemoryMaps();
  EXPECT_FALSE(hasCode(without, kCodeInjectedAnonymousCode)) << describe(without);
  munmap(image + page, page);
}

TEST(MemoryMapScan, CodeOfMemoryFilesDeletedFilesAndScratchDirectories) {
  const size_t page = pageSize();
  int memfd = memfd_create("risk-i3-fixture", 0);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(ftruncate(memfd, static_cast<off_t>(page)), 0);
  void* memCode = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, memfd, 0);
  ASSERT_NE(memCode, MAP_FAILED);
  void* memData = nullptr;  // data of a memory file is not code
  // The control for the memory file above: the same kind of file, but mapped without PROT_EXEC.
  // Leaving it out shows that the mapping's permissions decide, not its memory-file name.
  int datafd = memfd_create("risk-i3-data", 0);
  ASSERT_GE(datafd, 0);
  ASSERT_EQ(ftruncate(datafd, static_cast<off_t>(page)), 0);
  memData = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, datafd, 0);
  ASSERT_NE(memData, MAP_FAILED);

  const std::string gone = fixturePath("i3-deleted-" + std::to_string(getpid()));
  int fd = open(gone.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page)), 0);
  void* deletedCode = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  ASSERT_NE(deletedCode, MAP_FAILED);
  // A mapping keeps its file alive after the descriptor is closed and the name is removed. Linux
  // then shows the path in /proc/self/maps with " (deleted)" after it, which is the state this
  // part needs.
  close(fd);
  unlink(gone.c_str());

  char dir[] = "/tmp/risk_i3_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string scratch = std::string(dir) + "/libscratch.so";
  fd = open(scratch.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page)), 0);
  // This file keeps its name until after the scan, so its finding comes from where it lies, under
  // /tmp, and not from being deleted.
  void* scratchCode = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  ASSERT_NE(scratchCode, MAP_FAILED);
  close(fd);

  Findings found = scanMemoryMaps();
  const std::string all = describe(found);
  EXPECT_TRUE(
      hasCode(found, kCodeInjectedAnonymousCode, "code in memory file /memfd:risk-i3-fixture"))
      << all;
  EXPECT_FALSE(hasCode(found, kCodeInjectedAnonymousCode, "risk-i3-data")) << all;
  EXPECT_TRUE(hasCode(found, kCodeInjectedAnonymousCode, "code of deleted file " + gone)) << all;
  EXPECT_TRUE(hasCode(found, kCodeInjectedModule, "code mapped from " + scratch)) << all;

  munmap(scratchCode, page);
  unlink(scratch.c_str());
  rmdir(dir);
  munmap(deletedCode, page);
  munmap(memData, page);
  munmap(memCode, page);
  close(datafd);
  close(memfd);
}

TEST(MemoryMapScan, FrameworkFilesAndNamedMemory) {
  const std::string bridge = fixturePath("XposedBridge.jar");
  {
    std::ofstream out(bridge, std::ios::binary);
    out << std::string(4096, 'x');
  }
  int fd = open(bridge.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  close(fd);
  // Memory named the way a hook engine names its trampolines, where the
  // kernel can name anonymous memory.
  const size_t page = pageSize();
  void* named = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(named, MAP_FAILED);
  const bool canName =
      prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, named, page, "shadowhook-island") == 0;

  Findings found = scanMemoryMaps();
  EXPECT_TRUE(hasCode(found, kCodeJavaHookBridge, "XposedBridge.jar")) << describe(found);
  if (canName) {
    EXPECT_TRUE(hasCode(found, kCodeTrampolineMemory, "shadowhook-island")) << describe(found);
  }
  munmap(named, page);
  munmap(mapped, 4096);
  unlink(bridge.c_str());
}

// One page of code, anonymous and named or in a memory file, beginning with
// a library's ELF header or not.
class CodePage {
 public:
  enum Kind { kAnonymous, kMemoryFile };
  CodePage(Kind kind, const char* name, bool elfHeader) : size_(pageSize()) {
    uint8_t header[64] = {0xc3};  // ret: code, no header
    if (elfHeader) {
      std::ifstream in(fixturePath("librisk_fixture_plain.so"), std::ios::binary);
      if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return;
    }
    if (kind == kMemoryFile) {
      fd_ = memfd_create(name, 0);
      if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size_)) != 0 ||
          pwrite(fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return;
      }
      void* p = mmap(nullptr, size_, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd_, 0);
      if (p != MAP_FAILED) base_ = p;
      return;
    }
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = p;
    std::memcpy(p, header, sizeof header);
    if (mprotect(p, size_, PROT_READ | PROT_EXEC) != 0) return;
    prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, p, size_, name);
  }
  ~CodePage() {
    if (base_ != nullptr) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
  }
  bool mapped() const { return base_ != nullptr; }
  // The page's maps record. Anonymous memory carries the name also where
  // the kernel cannot name it (before 5.17, or without the option): the
  // record then reads as a kernel that can would print it.
  bool record(const char* name, MemoryRegion* out) const {
    if (!findMemoryRegion(reinterpret_cast<uintptr_t>(base_), out)) return false;
    if (fd_ < 0) std::snprintf(out->path, sizeof out->path, "[anon:%s]", name);
    return true;
  }

 private:
  size_t size_;
  int fd_ = -1;
  void* base_ = nullptr;
};

// Named memory of the runtimes and the loader is theirs: the Dart VM's FFI
// callback pages, the loader's copies of libraries it lists (page-size
// compatibility), the Java runtime's JIT cache holding generated code. The
// same names on what they are not still raise: a compat copy of a library
// the loader does not list, a "jit-cache" memory file holding a library.
TEST(MemoryMapScan, RuntimeAndLoaderMemoryByNameAndContent) {
  void* plain = openFixture("librisk_fixture_plain.so");
  struct Case {
    CodePage::Kind kind;
    const char* name;
    bool elfHeader;
    int32_t code;  // 0: nothing names the region
  } cases[] = {
      {CodePage::kAnonymous, "FfiCallbackMetadata::TrampolinePage", false, 0},
      {CodePage::kAnonymous, "trampoline", false, 0},
      {CodePage::kAnonymous, "librisk_fixture_plain.so (compat loaded)", true, 0},
      {CodePage::kAnonymous, "/data/app/x/lib/x86/librisk_fixture_plain.so (compat loaded)", true,
       0},
      {CodePage::kAnonymous, "libnot_loaded_here.so (compat loaded)", true,
       kCodeInjectedAnonymousCode},
      {CodePage::kAnonymous, "risk-hidden-module", true, kCodeInjectedAnonymousCode},
      {CodePage::kAnonymous, "dobby-trampoline", false, kCodeTrampolineMemory},
      {CodePage::kMemoryFile, "jit-cache", false, 0},
      {CodePage::kMemoryFile, "jit-zygote-cache", false, 0},
      {CodePage::kMemoryFile, "jit-cache", true, kCodeInjectedAnonymousCode},
      {CodePage::kMemoryFile, "risk-module", true, kCodeInjectedAnonymousCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.elfHeader ? " with an ELF header" : ""));
    CodePage page(c.kind, c.name, c.elfHeader);
    ASSERT_TRUE(page.mapped());
    MemoryRegion region;
    ASSERT_TRUE(page.record(c.name, &region));
    Findings found = scanMemoryRegions(&region, 1);
    size_t naming = 0;
    for (const Finding& f : found) naming += f.message.find(c.name) != std::string::npos;
    if (c.code == 0) {
      EXPECT_EQ(naming, 0u) << describe(found);
    } else {
      EXPECT_TRUE(hasCode(found, c.code, c.name)) << describe(found);
    }
  }
  dlclose(plain);
}

// The relocation-read-only page of a loaded library made writable again, as
// a GOT patch leaves it.
TEST(MemoryMapScan, RelocationReadOnlyDataWritableAgain) {
  void* handle = openFixture("librisk_fixture_plain.so");
  LoadedLibrary library;
  ASSERT_TRUE(findLoadedLibrary("librisk_fixture_plain.so", &library));
  uintptr_t relro = 0;
  // p_vaddr is relative to the load address, so loadBias has to be added. With a bias of
  // 0x7f0000000000 and a p_vaddr of 0x3df0 the region starts at 0x7f0000003df0, and pageOf gives
  // 0x7f0000003000 for a 4096-byte page.
  for (const ElfW(Phdr) & ph : library.programHeaders) {
    if (ph.p_type == PT_GNU_RELRO) relro = library.loadBias + ph.p_vaddr;
  }
  ASSERT_NE(relro, 0u);
  void* page = reinterpret_cast<void*>(pageOf(relro));
  // The loader makes this region read-only once relocation is done. Scanning first shows that the
  // normal state raises no such finding, so the later one comes from the added write permission.
  Findings clean = scanMemoryMaps();
  EXPECT_FALSE(hasCode(clean, kCodeGotPatch)) << describe(clean);
  ASSERT_EQ(mprotect(page, pageSize(), PROT_READ | PROT_WRITE), 0);
  Findings found = scanMemoryMaps();
  ASSERT_EQ(mprotect(page, pageSize(), PROT_READ), 0);
  EXPECT_TRUE(hasCode(found, kCodeGotPatch, "librisk_fixture_plain.so")) << describe(found);
  dlclose(handle);
}

// --- I4 ------------------------------------------------------------------------

using AccessFn = int (*)(const char*, int);
void* gAccessEntry = nullptr;
std::atomic<int> gAccessCalls{0};
// Calls the original through gAccessEntry, as calling access by name would land on the hooked
// entry again and recurse without end. The count is atomic and the pointer is loaded atomically
// because any thread of the process may call access while the hook is in place.
int countingAccess(const char* path, int mode) {
  gAccessCalls.fetch_add(1);
  return reinterpret_cast<AccessFn>(__atomic_load_n(&gAccessEntry, __ATOMIC_ACQUIRE))(path, mode);
}

TEST(EntryPointScan, AnInlineHookOnALibcEntryByOurEngine) {
  EventRecorder events;
  ExportedSymbol access;
  ASSERT_TRUE(findExportedSymbol("libc.so.6", "access", &access));
  void* target = reinterpret_cast<void*>(access.address);
  ASSERT_EQ(installInlineHook(target, reinterpret_cast<void*>(&countingAccess), &gAccessEntry,
                              access.size),
            HookStatus::kOk);
  // The hook works: calls go through the replacement to the original.
  const int before = gAccessCalls.load();
  EXPECT_EQ(reinterpret_cast<AccessFn>(target)("/", F_OK), 0);
  EXPECT_EQ(reinterpret_cast<AccessFn>(target)("/no/such/file", F_OK), -1);
  EXPECT_EQ(gAccessCalls.load(), before + 2);

  Findings found = scanEntryPoints();
  ASSERT_EQ(removeInlineHook(target), HookStatus::kOk);
  EXPECT_TRUE(hasCode(found, kCodeLibcEntryHook, "entry of access in")) << describe(found);
  EXPECT_TRUE(hasCode(found, kCodeLibcEntryHook, "leads to the main program")) << describe(found);
  EXPECT_EQ(found.size(), 1u) << describe(found);
  EXPECT_EQ(events.count(kCodeLibcEntryHook, "access"), 1u) << events.dump();

  Findings after = scanEntryPoints();
  EXPECT_TRUE(after.empty()) << describe(after);
}

// A hook whose code lives in a library named like an instrumentation agent
// names that agent (38) instead of the family of the entry.
TEST(EntryPointScan, AHookLeadingIntoAnAgentLibrary) {
  void* agent = openFixture("frida-agent-fixture.so");
  void* replacement = dlsym(agent, "risk_fixture_answer");
  ASSERT_NE(replacement, nullptr);
  ExportedSymbol target;
  ASSERT_TRUE(findExportedSymbol("libc.so.6", "faccessat", &target));
  void* entry = nullptr;
  // Placed as an agent would, without care for running threads (none of
  // this test calls faccessat meanwhile).
  ASSERT_EQ(installInlineHook(reinterpret_cast<void*>(target.address), replacement, &entry,
                              target.size, CodeUse::kNotRunning),
            HookStatus::kOk);
  Findings found = scanEntryPoints();
  ASSERT_EQ(removeInlineHook(reinterpret_cast<void*>(target.address)), HookStatus::kOk);
  EXPECT_TRUE(hasCode(found, kCodeInstrumentationAgent, "entry of faccessat")) << describe(found);
  EXPECT_TRUE(hasCode(found, kCodeInstrumentationAgent, "frida-agent-fixture.so"))
      << describe(found);
  // The library may be unloaded only now that the hook is gone; with it still in place, faccessat
  // would jump into unmapped memory.
  dlclose(agent);
}

// When the file on disk is no longer the image in memory, only a jump out
// of the library counts.
TEST(EntryPointScan, WithoutItsFileOnlyAJumpOutOfTheLibraryCounts) {
  char dir[] = "/tmp/risk_i4_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string copy = std::string(dir) + "/librisk_i4_copy.so";
  {
    std::ifstream in(fixturePath("librisk_fixture_plain.so"), std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  void* handle = dlopen(copy.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  // A rule table of one row, so the scan looks at this library's function alone. The row carries
  // the libc code although the library isn't libc; the expectations below check that the row's
  // code comes back.
  const EntryRule rules[] = {
      {"librisk_i4_copy.so", "risk_fixture_answer", kCodeLibcEntryHook, "test"}};
  const RuleSpan<EntryRule> span{rules, 1};
  EXPECT_TRUE(scanEntryPoints(span).empty());

  void* answer = dlsym(handle, "risk_fixture_answer");
  ASSERT_NE(answer, nullptr);
  void* entry = nullptr;
  // dlsym gives no symbol size, so 0 is passed here. countingAccess serves only as an address in
  // the main program, outside the copy; the hooked function is never called.
  ASSERT_EQ(installInlineHook(answer, reinterpret_cast<void*>(&countingAccess), &entry, 0,
                              CodeUse::kNotRunning),
            HookStatus::kOk);
  EXPECT_TRUE(hasCode(scanEntryPoints(span), kCodeLibcEntryHook,
                      "risk_fixture_answer"));  // against the file

  // Replace the file (a new one renamed over it, as an update does; the
  // mapping keeps the old one): the header no longer matches, the jump out
  // of the library still counts.
  {
    std::ofstream out(copy + ".new", std::ios::binary);
    out << std::string(8192, '\0');
  }
  // Writing into the copy directly, instead of renaming, could cut off pages the loaded library
  // still uses, as an ofstream truncates the file it opens.
  ASSERT_EQ(rename((copy + ".new").c_str(), copy.c_str()), 0);
  EXPECT_TRUE(hasCode(scanEntryPoints(span), kCodeLibcEntryHook, "risk_fixture_answer"));
  ASSERT_EQ(removeInlineHook(answer), HookStatus::kOk);
  // With the hook removed nothing jumps out of the library, and the differing file alone raises no
  // finding.
  EXPECT_TRUE(scanEntryPoints(span).empty());
  dlclose(handle);
  unlink(copy.c_str());
  rmdir(dir);
}

// Plays the part of process memory for the decoder. Only an exact address match is readable; for
// others it returns false and leaves *value alone, which is how a test case makes a jump's target
// unreadable.
bool readFromTable(void* context, uintptr_t address, uintptr_t* value) {
  auto* table = static_cast<std::vector<std::pair<uintptr_t, uintptr_t>>*>(context);
  for (const auto& entry : *table) {
    if (entry.first == address) {
      *value = entry.second;
      return true;
    }
  }
  return false;
}

TEST(EntryStubDecoding, JumpStubsAndTraps) {
  const uintptr_t at = 0x10000000;
  // The first entry serves the RIP-relative case: the instruction is 6 bytes long, so its slot is
  // at 0x10000000 + 6 + 0x0a = 0x10000010. The displacement 0x1000 leads to 0x10001006, which
  // isn't in the table, so that jump is recognised with its destination unknown. The second entry
  // is the absolute slot of the 32-bit case.
  std::vector<std::pair<uintptr_t, uintptr_t>> memory = {{0x10000010, 0x22222222},
                                                         {0x30303030, 0x44444444}};
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    EntryStub::Kind kind;
    bool known;
    // A relative jump counts from the end of its instruction, with the offset in little-endian
    // bytes: e9 fb 0f 00 00 at 0x10000000 leads to 0x10000000 + 5 + 0xffb = 0x10001000. An endbr
    // in front adds its 4 bytes, hence at + 9.
    uintptr_t destination;
  } cases[] = {
    {"jmp rel32", {0xe9, 0xfb, 0x0f, 0x00, 0x00}, EntryStub::kJump, true, at + 5 + 0xffb},
    {"jmp rel32 backwards", {0xe9, 0xf0, 0xff, 0xff, 0xff}, EntryStub::kJump, true, at + 5 - 0x10},
    {"endbr then jmp rel32",
     {0xf3, 0x0f, 0x1e, 0xfa, 0xe9, 0x00, 0x01, 0x00, 0x00},
     EntryStub::kJump,
     true,
     at + 9 + 0x100},
    {"jmp rel8", {0xeb, 0x10}, EntryStub::kJump, true, at + 2 + 0x10},
    {"push imm32; ret", {0x68, 0x78, 0x56, 0x34, 0x12, 0xc3}, EntryStub::kJump, true, 0x12345678},
    {"int3", {0xcc, 0x90}, EntryStub::kTrap, false, 0},
    {"ud2", {0x0f, 0x0b}, EntryStub::kTrap, false, 0},
    {"push rbp; mov rbp, rsp", {0x55, 0x48, 0x89, 0xe5}, EntryStub::kNone, false, 0},
    {"mov eax, 1; ret", {0xb8, 0x01, 0x00, 0x00, 0x00, 0xc3}, EntryStub::kNone, false, 0},
    {"cut jmp rel32", {0xe9, 0x00, 0x01}, EntryStub::kNone, false, 0},
#if defined(__x86_64__)
    {"jmp [rip+10]", {0xff, 0x25, 0x0a, 0x00, 0x00, 0x00}, EntryStub::kJump, true, 0x22222222},
    {"jmp [rip+unreadable]", {0xff, 0x25, 0x00, 0x10, 0x00, 0x00}, EntryStub::kJump, false, 0},
    {"movabs rax; jmp rax",
     {0x48, 0xb8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xff, 0xe0},
     EntryStub::kJump,
     true,
     0x1122334455667788},
    {"movabs r11; jmp r11",
     {0x49, 0xbb, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x41, 0xff, 0xe3},
     EntryStub::kJump,
     true,
     0x1122334455667788},
    {"movabs rax; push rax; ret",
     {0x48, 0xb8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x50, 0xc3},
     EntryStub::kJump,
     true,
     0x1122334455667788},
    {"movabs rax; jmp rcx",
     {0x48, 0xb8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xff, 0xe1},
     EntryStub::kNone,
     false,
     0},
#else
    {"jmp [abs]", {0xff, 0x25, 0x30, 0x30, 0x30, 0x30}, EntryStub::kJump, true, 0x44444444},
    {"mov eax; jmp eax",
     {0xb8, 0x78, 0x56, 0x34, 0x12, 0xff, 0xe0},
     EntryStub::kJump,
     true,
     0x12345678},
    {"mov ecx; push ecx; ret",
     {0xb9, 0x78, 0x56, 0x34, 0x12, 0x51, 0xc3},
     EntryStub::kJump,
     true,
     0x12345678},
    {"mov eax; jmp ecx", {0xb8, 0x78, 0x56, 0x34, 0x12, 0xff, 0xe1}, EntryStub::kNone, false, 0},
#endif
  };
  for (const Case& c : cases) {
    // The exact length is passed so that a cut instruction is seen as such: e9 with two of its
    // four offset bytes must give kNone. A move into one register followed by a jump through
    // another gives kNone too, as the loaded value isn't the target.
    EntryStub stub = decodeEntryStub(c.code.data(), c.code.size(), at, &memory, &readFromTable);
    EXPECT_EQ(stub.kind, c.kind) << c.what;
    EXPECT_EQ(stub.destinationKnown, c.known) << c.what;
    if (c.known) {
      EXPECT_EQ(stub.destination, c.destination) << c.what;
    }
  }
  EXPECT_EQ(decodeEntryStub(nullptr, 4, at, nullptr, nullptr).kind, EntryStub::kNone);
}

}  // namespace
}  // namespace injection
}  // namespace risk
