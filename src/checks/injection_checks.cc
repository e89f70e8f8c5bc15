#include "checks/injection_checks.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>

#include <cstring>
#include <memory>

#include "checks/check_support.h"
#include "checks/finding_list.h"
#include "checks/host_code.h"
#include "checks/injection_rules.h"
#include "checks/java_injection_checks.h"
#include "checks/load_monitor.h"
#include "checks/process_memory.h"
#include "platform/file_io.h"
#include "platform/hook/code_memory.h"
#include "platform/loaded_libraries.h"
#include "platform/log.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace injection {
namespace {

// --- I2 ------------------------------------------------------------------------

void judgeLibrary(const LoadedLibrary& library, const HostCode& host, FindingList* out) {
  const char* path = library.path.c_str();
  if (path[0] == '\0') return;
  // The app's own libraries, from its installed package: not evidence.
  if (host.contains(path)) return;
  if (const NameRule* rule = firstMatch(libraryNameRules(), path)) {
    out->add(rule->code, "loaded library %s named like \"%s\"", path, rule->text);
  }
  if (!inSystemLocation(path)) {
    if (const NameRule* rule = firstMatch(cameraHalRules(), path)) {
      out->add(rule->code, "camera library %s loaded from outside the system", path);
    }
    const char* shape = nullptr;
    if (hasGeneratedName(path, &shape))
      out->add(kCodeGeneratedName, "loaded library %s with %s", path, shape);
  }
  for (const SymbolRule& rule : librarySymbolRules()) {
    ExportedSymbol symbol;
    if (findExportedSymbol(library, rule.symbol, &symbol)) {
      out->add(rule.code, "loaded library %s exports %s", path, rule.symbol);
    }
  }
}

// --- I3 ------------------------------------------------------------------------

constexpr uint8_t kElfMagic[4] = {0x7f, 'E', 'L', 'F'};

// A half-open range: end is the first address after the area.
struct RelroRange {
  uintptr_t start;
  uintptr_t end;
  std::string path;
};

// Works for a page size that is a power of two: 0x7123 with 0x1000 pages gives 0x7000.
uintptr_t pageDown(uintptr_t value, uintptr_t page) { return value & ~(page - 1); }

// What I3 needs of the loader's list: the areas the loader made read-only
// after relocation (page-aligned as it protects them) and the names of the
// libraries it lists.
struct LoaderView {
  std::vector<RelroRange> relro;
  std::vector<std::string> libraryPaths;
};

// True when the loader lists a library whose file name is that of `name`
// (a path or a bare file name).
bool loaderListsLibraryNamed(const LoaderView& loader, const char* name) {
  const char* wanted = baseName(name);
  if (wanted[0] == '\0') return false;
  for (const std::string& path : loader.libraryPaths) {
    if (std::strcmp(baseName(path.c_str()), wanted) == 0) return true;
  }
  return false;
}

LoaderView loaderView() {
  LoaderView view;
  std::vector<RelroRange>& ranges = view.relro;
  const uintptr_t page = static_cast<uintptr_t>(hook::pageSize());
  for (const LoadedLibrary& library : loadedLibraries()) {
    if (library.path.empty()) continue;
    view.libraryPaths.push_back(library.path);
    for (const ElfW(Phdr) & ph : library.programHeaders) {
      if (ph.p_type != PT_GNU_RELRO) continue;
      uintptr_t start = pageDown(library.loadBias + ph.p_vaddr, page);
      uintptr_t end = pageDown(library.loadBias + ph.p_vaddr + ph.p_memsz, page);
      if (end > start) ranges.push_back(RelroRange{start, end, library.path});
    }
  }
  return view;
}

// Returns the first area that a writable region overlaps. The pointer leads into the vector, which
// must stay unchanged while the candidates are in use.
const RelroRange* writableRelro(const std::vector<RelroRange>& ranges, const MemoryRegion& r) {
  if (!r.write) return nullptr;
  for (const RelroRange& range : ranges) {
    // Half-open ranges overlap when each starts before the other ends; a region that ends exactly
    // where the area starts does not count.
    if (r.start < range.end && range.start < r.end) return &range;
  }
  return nullptr;
}

// The name bionic's loader gives the anonymous memory into which it reads a
// library whose segments are not aligned for the device's larger pages:
// "[anon:<library> (compat loaded)]". The library name, or "" when the
// region is no such copy.
constexpr char kCompatLoadedMark[] = " (compat loaded)]";
constexpr char kAnonNamePrefix[] = "[anon:";

std::string compatLoadedLibrary(const MemoryRegion& r) {
  const size_t length = std::strlen(r.path);
  const size_t prefix = sizeof kAnonNamePrefix - 1;
  const size_t mark = sizeof kCompatLoadedMark - 1;
  if (length <= prefix + mark || std::strncmp(r.path, kAnonNamePrefix, prefix) != 0 ||
      std::strcmp(r.path + length - mark, kCompatLoadedMark) != 0) {
    return std::string();
  }
  return std::string(r.path + prefix, length - prefix - mark);
}

class MapsScan {
 public:
  MapsScan(FindingList* out, const OwnMemoryReader* memory, const LoaderView* loader,
           const HostCode* host)
      : out_(out), memory_(memory), loader_(loader), host_(host), relro_(&loader->relro) {}

  bool visit(const MemoryRegion& r) {
    if (havePrevious_) {
      // An anonymous ELF header page followed at once by anonymous code.
      if (isAnonymousRegion(previous_) && previous_.read && !previous_.exec &&
          previous_.end == r.start && isAnonymousRegion(r) && r.exec) {
        checkElfImage(previous_, r);
      }
    }
    if (isAnonymousRegion(r)) {
      visitAnonymous(r);
    } else if (isMemoryFileRegion(r)) {
      visitMemoryFile(r);
    } else if (isFileRegion(r)) {
      visitFile(r);
    }
    if (const RelroRange* range = writableRelro(*relro_, r)) relroCandidates_.push_back(range);
    previous_ = r;
    havePrevious_ = true;
    return true;
  }

  const std::vector<const RelroRange*>& relroCandidates() const { return relroCandidates_; }

 private:
  // True in areas where the rules expect the runtime to keep code of its own; the ELF image and
  // memory file tests leave those areas alone.
  bool runtimeCode(const MemoryRegion& r) const {
    return firstMatch(runtimeCodeAreaRules(), r.path) != nullptr;
  }

  bool beginsWithElfHeader(const MemoryRegion& r) const {
    uint8_t magic[sizeof kElfMagic];
    return memory_->read(r.start, magic, sizeof magic) &&
           std::memcmp(magic, kElfMagic, sizeof magic) == 0;
  }

  // The loader's own copy of a library it lists (page-size compatibility);
  // a copy named after a library the loader does not list is no such copy.
  bool loaderCopy(const MemoryRegion& r) const {
    const std::string library = compatLoadedLibrary(r);
    return !library.empty() && loaderListsLibraryNamed(*loader_, library.c_str());
  }

  // `header` is the region that begins with the header; `code` the code
  // next to it (the same region when the image is one mapping).
  void checkElfImage(const MemoryRegion& header, const MemoryRegion& code) {
    if (loaderCopy(header) || loaderCopy(code)) return;
    if (beginsWithElfHeader(header)) {
      out_->add(kCodeInjectedAnonymousCode, "ELF image in anonymous memory%s%s",
                header.path[0] != '\0' ? " " : "", header.path);
    }
  }

  void visitAnonymous(const MemoryRegion& r) {
    if (r.path[0] != '\0') {
      if (const NameRule* rule = firstMatch(anonymousNameRules(), r.path)) {
        out_->add(rule->code, "anonymous memory %s named like \"%s\"", r.path, rule->text);
      }
    }
    if (r.exec && r.read) checkElfImage(r, r);
  }

  void visitMemoryFile(const MemoryRegion& r) {
    if (const NameRule* rule = firstMatch(mappedFileRules(), r.path)) {
      out_->add(rule->code, "memory file %s named like \"%s\"", r.path, rule->text);
    }
    if (!r.exec) return;
    // The runtimes' code caches hold generated code, never a whole library:
    // one that begins with an ELF header is a module loaded under that name.
    if (!runtimeCode(r)) {
      out_->add(kCodeInjectedAnonymousCode, "code in memory file %s", r.path);
    } else if (beginsWithElfHeader(r)) {
      out_->add(kCodeInjectedAnonymousCode, "ELF image in memory file %s named like a code cache",
                r.path);
    }
  }

  void visitFile(const MemoryRegion& r) {
    // The app's own package files and libraries: no file rule judges them.
    if (host_->contains(r.path)) return;
    // A library has several mappings in a row: its name is judged once.
    if (std::strcmp(r.path, lastPath_) != 0) {
      std::memcpy(lastPath_, r.path, sizeof lastPath_);
      if (const NameRule* rule = firstMatch(mappedFileRules(), r.path)) {
        out_->add(rule->code, "mapped file %s named like \"%s\"", r.path, rule->text);
      }
    }
    if (!r.exec) return;
    const bool system = inSystemLocation(r.path);
    if (const NameRule* rule = firstMatch(agentLocationRules(), r.path)) {
      out_->add(rule->code, "code mapped from %s (%s)", r.path, rule->reason);
    }
    if (!system) {
      const char* shape = nullptr;
      if (hasGeneratedName(r.path, &shape))
        out_->add(kCodeGeneratedName, "code mapped from %s with %s", r.path, shape);
      if (r.deleted) out_->add(kCodeInjectedAnonymousCode, "code of deleted file %s", r.path);
    } else if (r.write) {
      out_->add(kCodeWritableSystemCode, "system library code writable and executable: %s", r.path);
    }
  }

  FindingList* out_;
  const OwnMemoryReader* memory_;
  const LoaderView* loader_;
  const HostCode* host_;
  const std::vector<RelroRange>* relro_;
  // A copy, since the region handed to visit is used again only through this field at the next
  // call.
  MemoryRegion previous_;
  bool havePrevious_ = false;
  char lastPath_[kRegionPathSize] = {};
  std::vector<const RelroRange*> relroCandidates_;
};

// A relocation-read-only area is writable for a moment while the loader
// relocates a library that another thread is loading: a candidate counts
// only when it is still writable a little later.
void confirmRelro(const std::vector<const RelroRange*>& candidates, FindingList* out) {
  // Spares the usual case, with no candidates, both the pause and the second pass.
  if (candidates.empty()) return;
  // 20 * 1000 * 1000 nanoseconds are 20 milliseconds.
  sys::nanosleep(0, 20 * 1000 * 1000);
  std::vector<const RelroRange*> still;
  forEachMemoryRegion([&](const MemoryRegion& r) {
    if (!r.write) return true;
    for (const RelroRange* range : candidates) {
      // Compares addresses afresh, as the regions may have been split or merged since the first
      // pass. An area that meets several writable regions is pushed several times, and the
      // FindingList reduces the equal messages to one.
      if (r.start < range->end && range->start < r.end) still.push_back(range);
    }
    return true;
  });
  for (const RelroRange* range : still) {
    out->add(kCodeGotPatch, "relocation-read-only data of %s writable again", range->path.c_str());
  }
}

// --- I4 ------------------------------------------------------------------------

constexpr size_t kEntryCompareBytes = 16;
// Bounds the walk in describeDestination, which would otherwise not end on stubs that jump to each
// other.
constexpr int kMaxStubHops = 4;

// Assembles the value byte by byte, so p needs no alignment: 78 56 34 12 gives 0x12345678. The
// casts come before the shifts to keep a high top byte out of the sign bit of an int.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

#if defined(__x86_64__)
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
#endif

// Adapts OwnMemoryReader to the plain callback that decodeEntryStub takes. The context must be
// such a reader; it is used as const, which is why callers may cast const away.
bool readThrough(void* context, uintptr_t address, uintptr_t* value) {
  return static_cast<const OwnMemoryReader*>(context)->readPointer(address, value);
}

// One library's file, opened once and checked to be the image in memory.
class LibraryFile {
 public:
  LibraryFile(const LoadedLibrary& library, const OwnMemoryReader& memory) {
    const char* path = library.path.c_str();
    // Such a path leaves fd_ at -1 and usable_ false, and checkEntry then falls back to its test
    // without the file.
    if (path[0] != '/' || std::strstr(path, "!/") != nullptr)
      return;  // inside an archive: not verifiable
    fd_ = openFile(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Needs fd_ to be set already, since sameImage reads through it. If either test fails the file
    // stays open until destruction but is not used for comparison.
    usable_ = sameImage(library, memory) && !hasTextRelocations(library, memory);
  }
  ~LibraryFile() {
    if (fd_ >= 0) closeFile(fd_);
  }
  // A copy would close the same descriptor a second time.
  LibraryFile(const LibraryFile&) = delete;
  LibraryFile& operator=(const LibraryFile&) = delete;

  bool usable() const { return usable_; }
  bool read(uint64_t offset, uint8_t* out, size_t length) const {
    // A short read counts as a failure, so callers see either all the bytes or false.
    return fd_ >= 0 && sys::pread64(fd_, out, length, offset) == static_cast<long>(length);
  }

 private:
  // The ELF header and program headers in memory are the file's: the file
  // on disk is the one that was loaded (not replaced since).
  bool sameImage(const LoadedLibrary& library, const OwnMemoryReader& memory) const {
    uintptr_t base = 0;
    bool haveBase = false;
    for (const ElfW(Phdr) & ph : library.programHeaders) {
      // The segment that starts at file offset 0 carries the ELF header, so its address in memory
      // is where the header is read from.
      if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
        base = library.loadBias + ph.p_vaddr;
        haveBase = true;
        break;
      }
    }
    if (!haveBase) return false;
    ElfW(Ehdr) inMemory;
    ElfW(Ehdr) onDisk;
    if (!memory.read(base, &inMemory, sizeof inMemory) ||
        !read(0, reinterpret_cast<uint8_t*>(&onDisk), sizeof onDisk)) {
      return false;
    }
    if (std::memcmp(&inMemory, &onDisk, sizeof onDisk) != 0) return false;
    size_t tableSize = static_cast<size_t>(onDisk.e_phnum) * onDisk.e_phentsize;
    // Bounds the two allocations below, whose size comes from the header: 10 entries of 56 bytes
    // make 560, far below the limit of 65536.
    if (tableSize == 0 || tableSize > 64 * 1024) return false;
    std::unique_ptr<uint8_t[]> a(new uint8_t[tableSize]);
    std::unique_ptr<uint8_t[]> b(new uint8_t[tableSize]);
    // Expects the program header table within the memory mapped from the base; if it cannot be
    // read there, the file is not used.
    return memory.read(base + onDisk.e_phoff, a.get(), tableSize) &&
           read(onDisk.e_phoff, b.get(), tableSize) &&
           std::memcmp(a.get(), b.get(), tableSize) == 0;
  }

  // Text relocations: the loader itself writes into the code.
  static bool hasTextRelocations(const LoadedLibrary& library, const OwnMemoryReader& memory) {
    for (const ElfW(Phdr) & ph : library.programHeaders) {
      if (ph.p_type != PT_DYNAMIC) continue;
      size_t count = ph.p_memsz / sizeof(ElfW(Dyn));
      // Keeps a wrong segment size from causing a very long loop; the table normally ends earlier,
      // at DT_NULL.
      if (count > 1024) count = 1024;
      for (size_t i = 0; i < count; ++i) {
        ElfW(Dyn) entry;
        // An unreadable entry is treated like a text relocation: the file is then not used,
        // because a difference could not be blamed on a patch.
        if (!memory.read(library.loadBias + ph.p_vaddr + i * sizeof entry, &entry, sizeof entry))
          return true;
        if (entry.d_tag == DT_NULL) return false;
        if (entry.d_tag == DT_TEXTREL) return true;
        // Text relocations can be announced by a tag of their own or by a bit in DT_FLAGS, so both
        // are checked.
        if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_TEXTREL) != 0) return true;
      }
    }
    return false;
  }

  int fd_ = -1;
  bool usable_ = false;
};

// Which framework a hook's code belongs to: 32 for a Java-hook engine's
// library, 38 for an instrumentation agent's, 0 for any other.
int32_t ownerCode(const LoadedLibrary& library) {
  const char* path = library.path.c_str();
  // Folds several rule codes into two answers. Names are tried before exports, so a library that
  // matches a Java hook rule in this first loop is classed so even if it also exports an agent's
  // symbol.
  for (const NameRule& rule : mappedFileRules()) {
    if ((rule.code == kCodeJavaHookBridge || rule.code == kCodeJavaHookRuntime) &&
        nameRuleMatches(rule, path)) {
      return kCodeJavaHookBridge;
    }
  }
  for (const NameRule& rule : libraryNameRules()) {
    if (rule.code == kCodeInjectedModule && nameRuleMatches(rule, path)) return kCodeJavaHookBridge;
    if ((rule.code == kCodeInstrumentationAgent || rule.code == kCodeEmbeddedInstrumentation) &&
        nameRuleMatches(rule, path)) {
      return kCodeInstrumentationAgent;
    }
  }
  // Reached when no name matched: a renamed agent can still be known by its exports.
  for (const SymbolRule& rule : librarySymbolRules()) {
    if (rule.code != kCodeInstrumentationAgent && rule.code != kCodeEmbeddedInstrumentation)
      continue;
    ExportedSymbol symbol;
    if (findExportedSymbol(library, rule.symbol, &symbol)) return kCodeInstrumentationAgent;
  }
  return 0;
}

// Follows a patched entry's jump through relay stubs in anonymous memory to
// where the hook's code lives, and names it.
void describeDestination(const EntryStub& stub, const OwnMemoryReader& memory, int32_t familyCode,
                         int32_t* code, char* where, size_t capacity) {
  *code = familyCode;
  std::snprintf(where, capacity, "%s",
                stub.kind == EntryStub::kTrap ? "a trap instruction" : "other code");
  // The defaults written above stand for a trap, for bytes that are not a known jump, and for a
  // jump whose target could not be read.
  if (stub.kind != EntryStub::kJump || !stub.destinationKnown) return;
  uintptr_t destination = stub.destination;
  for (int hop = 0; hop < kMaxStubHops; ++hop) {
    LoadedLibrary owner;
    // A target inside a loaded library ends the walk. If the owner is not recognised, the code of
    // the entry rule stays.
    if (findLibraryContaining(destination, &owner)) {
      int32_t byOwner = ownerCode(owner);
      if (byOwner != 0) *code = byOwner;
      std::snprintf(where, capacity, "%s",
                    owner.path.empty() ? "the main program" : owner.path.c_str());
      return;
    }
    MemoryRegion region;
    if (!findMemoryRegion(destination, &region) || !region.exec) {
      std::snprintf(where, capacity, "unmapped memory");
      return;
    }
    uint8_t bytes[kEntryCompareBytes];
    // Stops at the end of the region: with 6 bytes left, 6 are read, so the read does not run into
    // whatever follows.
    size_t available =
        region.end - destination < sizeof bytes ? region.end - destination : sizeof bytes;
    EntryStub next;
    // When the read fails, next keeps its default state, the same that decodeEntryStub returns for
    // unknown bytes, and the target is taken for the hook's code.
    if (memory.read(destination, bytes, available)) {
      next = decodeEntryStub(bytes, available, destination, const_cast<OwnMemoryReader*>(&memory),
                             readThrough);
    }
    if (next.kind != EntryStub::kJump || !next.destinationKnown) {
      // Code of its own outside every library: an agent's interceptor.
      *code = kCodeInstrumentationAgent;
      if (isAnonymousRegion(region)) {
        std::snprintf(where, capacity, "anonymous code");
      } else {
        std::snprintf(where, capacity, "code of %.900s", region.path);
      }
      return;
    }
    // A further jump is another relay; the next round starts from its target.
    destination = next.destination;
  }
  std::snprintf(where, capacity, "a chain of jumps");
}

void checkEntry(const EntryRule& rule, const LoadedLibrary& library, const LibraryFile& file,
                const OwnMemoryReader& memory, FindingList* out) {
  ExportedSymbol symbol;
  // Without a usable address there is no entry to compare, so the rule is passed over silently.
  if (!findExportedSymbol(library, rule.symbol, &symbol) || symbol.indirect || symbol.address == 0)
    return;
  size_t length = kEntryCompareBytes;
  // Keeps the comparison inside a short function: size 6 gives 6 bytes and not 16. Size 0 tells
  // nothing, so the full length stays.
  if (symbol.size != 0 && symbol.size < length) length = symbol.size;
  uint64_t offset = 0;
  uint64_t lastOffset = 0;
  // The first and last byte must lie in the file as far apart as in memory: offset 0x1230 with 16
  // bytes requires 0x123f. Otherwise the entry crosses segments and one file read would not match
  // it.
  if (!fileOffsetOf(library, symbol.address, &offset) ||
      !fileOffsetOf(library, symbol.address + length - 1, &lastOffset) ||
      lastOffset != offset + length - 1) {
    return;
  }
  uint8_t inMemory[kEntryCompareBytes];
  // An entry the load monitor hooked is judged by the bytes it had before.
  if (!monitorOriginalEntry(symbol.address, inMemory, length) &&
      !memory.read(symbol.address, inMemory, length)) {
    return;
  }
  // Decoded before the comparison, because the test without a file needs the target and the
  // description needs the kind.
  EntryStub stub = decodeEntryStub(inMemory, length, symbol.address,
                                   const_cast<OwnMemoryReader*>(&memory), readThrough);
  bool patched = false;
  uint8_t onDisk[kEntryCompareBytes];
  if (file.usable() && file.read(offset, onDisk, length)) {
    // Any differing byte counts, even if the new bytes form no known jump.
    patched = std::memcmp(inMemory, onDisk, length) != 0;
  } else if (stub.kind == EntryStub::kJump && stub.destinationKnown) {
    // Without the file: a jump out of the library at the entry.
    LoadedLibrary owner;
    // A jump that stays in the same library can be ordinary code. Both load address and path must
    // agree for the target's owner to be this library.
    patched = !findLibraryContaining(stub.destination, &owner) ||
              owner.loadBias != library.loadBias || owner.path != library.path;
  }
  if (!patched) return;
  int32_t code = rule.code;
  char where[kRegionPathSize];
  describeDestination(stub, memory, rule.code, &code, where, sizeof where);
  out->add(code, "entry of %s in %s patched: leads to %s", rule.symbol, library.path.c_str(),
           where);
}

}  // namespace

// Recognises the x86 instruction sequences with which hooks redirect a function's entry, and works
// out where they lead. It reads the given bytes, plus one pointer through the callback for an
// indirect jump. Address must be where the bytes run, or relative targets come out wrong. Unknown
// bytes give the default stub.
EntryStub decodeEntryStub(const uint8_t* code, size_t length, uintptr_t address,
                          void* readerContext, PointerReader readPointer) {
  EntryStub stub;
  if (code == nullptr || length == 0) return stub;
  size_t i = 0;
  // endbr64 / endbr32.
  if (length >= 4 && code[0] == 0xf3 && code[1] == 0x0f && code[2] == 0x1e &&
      (code[3] == 0xfa || code[3] == 0xfb)) {
    // The mark is an ordinary function start, so the stub is sought behind it; p, n and at move on
    // together to keep the later length tests and targets right.
    i = 4;
  }
  const uint8_t* p = code + i;
  const size_t n = length - i;
  const uintptr_t at = address + i;
  auto jumpTo = [&](uintptr_t destination) {
    stub.kind = EntryStub::kJump;
    stub.destinationKnown = true;
    stub.destination = destination;
    return stub;
  };
  auto jumpThrough = [&](uintptr_t slot) {
    stub.kind = EntryStub::kJump;
    uintptr_t value = 0;
    // If the slot cannot be read the result is still a jump, with destinationKnown unset, and
    // callers must test that before using the target.
    if (readPointer != nullptr && readPointer(readerContext, slot, &value)) {
      stub.destinationKnown = true;
      stub.destination = value;
    }
    return stub;
  };
  // 0xcc is int3; 0f 0b below is ud2. Both raise an exception that a handler can turn into a hook.
  if (n >= 1 && (p[0] == 0xcc)) {
    stub.kind = EntryStub::kTrap;
    return stub;
  }
  if (n >= 2 && p[0] == 0x0f && p[1] == 0x0b) {
    stub.kind = EntryStub::kTrap;
    return stub;
  }
  if (n >= 5 && p[0] == 0xe9) {
    // The distance is signed and counts from the next instruction: at 0x1000 the bytes e9 fb 0f 00
    // 00 lead to 0x1005 + 0xffb = 0x2000. The sign has to be extended before the cast to keep
    // backward jumps right.
    return jumpTo(at + 5 +
                  static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(le32(p + 1)))));
  }
  if (n >= 2 && p[0] == 0xeb) {
    // The two-byte form with a signed 8-bit distance: eb fe gives 2 - 2 and leads to itself.
    return jumpTo(at + 2 +
                  static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int8_t>(p[1]))));
  }
  if (n >= 6 && p[0] == 0xff && p[1] == 0x25) {
#if defined(__x86_64__)
    // In 64-bit code the slot is addressed relative to the next instruction.
    return jumpThrough(
        at + 6 + static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(le32(p + 2)))));
#else
    // In 32-bit code the same bytes carry the absolute address of the slot.
    return jumpThrough(static_cast<uintptr_t>(le32(p + 2)));
#endif
  }
  // push imm32; ret
  if (n >= 6 && p[0] == 0x68 && p[5] == 0xc3) {
    // ret takes the pushed value as its target; 64-bit code sign-extends the 32-bit operand, and
    // so does this line.
    return jumpTo(static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(le32(p + 1)))));
  }
#if defined(__x86_64__)
  // movabs reg, imm64 then jmp reg, or push reg; ret (REX.W B8+r, REX.WB for r8-r15).
  if (n >= 10 && (p[0] == 0x48 || p[0] == 0x49) && p[1] >= 0xb8 && p[1] <= 0xbf) {
    // The prefix 0x49 adds 8 to the register number: 49 bb gives 3 | 8 = 11, which is r11, and its
    // jump is 41 ff e3. The jump or push must name the loaded register, or the value is no target.
    const int reg = (p[1] - 0xb8) | (p[0] == 0x49 ? 8 : 0);
    const uint64_t value = le64(p + 2);
    const uint8_t* q = p + 10;
    const size_t m = n - 10;
    if (reg < 8 && m >= 2 && q[0] == 0xff && q[1] == 0xe0 + reg)
      return jumpTo(static_cast<uintptr_t>(value));
    if (reg >= 8 && m >= 3 && q[0] == 0x41 && q[1] == 0xff && q[2] == 0xe0 + (reg - 8)) {
      return jumpTo(static_cast<uintptr_t>(value));
    }
    if (reg < 8 && m >= 2 && q[0] == 0x50 + reg && q[1] == 0xc3)
      return jumpTo(static_cast<uintptr_t>(value));
    if (reg >= 8 && m >= 3 && q[0] == 0x41 && q[1] == 0x50 + (reg - 8) && q[2] == 0xc3) {
      return jumpTo(static_cast<uintptr_t>(value));
    }
  }
#else
  // mov reg, imm32 then jmp reg, or push reg; ret.
  if (n >= 7 && p[0] >= 0xb8 && p[0] <= 0xbf) {
    const int reg = p[0] - 0xb8;
    const uintptr_t value = le32(p + 1);
    if (p[5] == 0xff && p[6] == 0xe0 + reg) return jumpTo(value);
    if (p[5] == 0x50 + reg && p[6] == 0xc3) return jumpTo(value);
  }
#endif
  return stub;
}

Findings scanLoadedLibraries() { return scanLoadedLibraries(HostCode()); }

Findings scanLoadedLibraries(const HostCode& host) {
  FindingList out;
  for (const LoadedLibrary& library : loadedLibraries()) judgeLibrary(library, host, &out);
  return out.take();
}

Findings scanMemoryMaps() { return scanMemoryMaps(HostCode()); }

Findings scanMemoryMaps(const HostCode& host) {
  FindingList out;
  OwnMemoryReader memory;
  const LoaderView loader = loaderView();
  std::unique_ptr<MapsScan> scan(new MapsScan(&out, &memory, &loader, &host));
  forEachMemoryRegion([&](const MemoryRegion& r) { return scan->visit(r); });
  confirmRelro(scan->relroCandidates(), &out);
  return out.take();
}

Findings scanMemoryRegions(const MemoryRegion* regions, size_t count) {
  FindingList out;
  OwnMemoryReader memory;
  const LoaderView loader = loaderView();
  const HostCode host;
  std::unique_ptr<MapsScan> scan(new MapsScan(&out, &memory, &loader, &host));
  for (size_t i = 0; i < count; ++i) scan->visit(regions[i]);
  return out.take();
}

Findings scanEntryPoints() { return scanEntryPoints(entryRules()); }

Findings scanEntryPoints(RuleSpan<EntryRule> rules) {
  FindingList out;
  OwnMemoryReader memory;
  // Without access to its own memory the scan can compare nothing and returns an empty list.
  if (!memory.ok()) return out.take();
  // A snapshot: files is indexed in parallel, so neither vector may be reordered during the scan.
  std::vector<LoadedLibrary> libraries = loadedLibraries();
  // The file of each library is opened once, when a rule first needs it.
  std::vector<std::unique_ptr<LibraryFile>> files(libraries.size());
  for (const EntryRule& rule : rules) {
    check::forEachAlternative(rule.library, [&](const char* name) {
      for (size_t i = 0; i < libraries.size(); ++i) {
        if (libraries[i].path.empty() || !libraryNameMatches(libraries[i].path.c_str(), name))
          continue;
        // A file that could not be opened is kept as well, as an unusable object, so it is not
        // tried again for the next rule.
        if (!files[i]) files[i].reset(new LibraryFile(libraries[i], memory));
        checkEntry(rule, libraries[i], *files[i], memory, &out);
        // One library for a name is enough; the rule's other names are still tried.
        break;
      }
      return false;  // every name of the rule
    });
  }
  return out.take();
}

void runInjectionScans(HostBridge* host, uint64_t privacyMaskAtStart) {
  try {
    // One attachment for every question to Java: the host's code paths
    // first (I2 and I3 need them), then I5 and I6.
    std::unique_ptr<HostScope> scope;
    HostCode code;
    if (host != nullptr) {
      scope = host->attach();
      code = gatherHostCode(*host);
    }
    scanLoadedLibraries(code);
    scanMemoryMaps(code);
    scanEntryPoints();
    if (scope) {
      if ((privacyMaskAtStart & kAgentPackageMaskBit) != 0) scanAgentPackages(*host);
      scanJavaHookFrameworks(*host);
    }
    scanModificationFiles();
  } catch (...) {
    RiskLog(kLogError, "injection scans stopped: out of memory");
  }
}

}  // namespace injection
}  // namespace risk
