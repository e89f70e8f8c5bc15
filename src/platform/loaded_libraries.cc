#include "platform/loaded_libraries.h"

#include <elf.h>

#include <cstring>

namespace risk {

namespace {

// Limits on what an image may declare before it counts as malformed.
constexpr size_t kMaxProgramHeaders = 512;
constexpr size_t kMaxDynamicEntries = 4096;
// In a version table entry the top bit marks a version that is not the default one; the low 15
// bits are the version index, where 0 means local to the image.
constexpr uint16_t kVersionHidden = 0x8000;
constexpr uint16_t kVersionIndexMask = 0x7fff;
constexpr unsigned char kBindGnuUnique = 10;  // STB_GNU_UNIQUE
constexpr uintptr_t kBloomWordBits = sizeof(ElfW(Addr)) * 8;

bool addOverflows(uintptr_t a, uintptr_t b, uintptr_t* sum) {
  return __builtin_add_overflow(a, b, sum);
}

bool mulOverflows(uintptr_t a, uintptr_t b, uintptr_t* product) {
  return __builtin_mul_overflow(a, b, product);
}

// Bounds-checked access to one image in memory: a read is allowed only when
// all of its bytes lie inside a single PT_LOAD segment.
class ImageReader {
 public:
  // Keeps a reference, so the image and the header array it points to must outlive the reader.
  explicit ImageReader(const ElfImage& image) : image_(image) {}

  uintptr_t bias() const { return image_.loadBias; }

  // Zero for a missing or oversized header array, which makes contains refuse every address and
  // readDynamic find no dynamic section.
  size_t headerCount() const {
    if (image_.programHeaders == nullptr || image_.programHeaderCount > kMaxProgramHeaders)
      return 0;
    return image_.programHeaderCount;
  }

  const ElfW(Phdr) & header(size_t i) const { return image_.programHeaders[i]; }

  // Segments whose bounds wrap are skipped. The length is compared with the room left after
  // address, not added to it, so a huge length cannot wrap: in a segment 0x1000..0x1500, address
  // 0x14f8 passes with length 8 and fails with length 9.
  bool contains(uintptr_t address, uintptr_t length) const {
    size_t count = headerCount();
    for (size_t i = 0; i < count; ++i) {
      const ElfW(Phdr)& ph = image_.programHeaders[i];
      if (ph.p_type != PT_LOAD) continue;
      uintptr_t start = 0;
      uintptr_t end = 0;
      if (addOverflows(image_.loadBias, ph.p_vaddr, &start)) continue;
      if (addOverflows(start, ph.p_memsz, &end)) continue;
      if (address < start || address > end) continue;
      if (length <= end - address) return true;
    }
    return false;
  }

  template <typename T>
  bool read(uintptr_t address, T* out) const {
    if (!contains(address, sizeof(T))) return false;
    // Copied bytewise because nothing guarantees that address is aligned for T.
    std::memcpy(out, reinterpret_cast<const void*>(address), sizeof(T));
    return true;
  }

  // Element `index` of an array with `stride`-byte elements at `base`.
  template <typename T>
  bool readElement(uintptr_t base, uintptr_t index, uintptr_t stride, T* out) const {
    uintptr_t offset = 0;
    uintptr_t address = 0;
    if (mulOverflows(index, stride, &offset) || addOverflows(base, offset, &address)) return false;
    return read(address, out);
  }

  // True when `count` elements of `stride` bytes at `base` are readable.
  bool containsArray(uintptr_t base, uintptr_t count, uintptr_t stride) const {
    uintptr_t length = 0;
    if (mulOverflows(count, stride, &length)) return false;
    return contains(base, length);
  }

  // A dynamic-section pointer: glibc stores it relocated, other loaders
  // (and the vDSO) leave the virtual address as linked.
  uintptr_t resolve(ElfW(Addr) value) const {
    // The two forms are told apart by size alone: with bias 0x70000000, 0x70001000 is taken as
    // relocated, while 0x1000 becomes 0x70001000.
    if (value >= image_.loadBias) return value;
    uintptr_t address = 0;
    if (addOverflows(image_.loadBias, value, &address)) return 0;
    return address;
  }

 private:
  const ElfImage& image_;
};

// What the dynamic section says. strtab..strtab+strsz is known readable.
struct Tables {
  uintptr_t strtab = 0;
  uintptr_t strsz = 0;
  uintptr_t symtab = 0;
  uintptr_t syment = sizeof(ElfW(Sym));
  // Zero here and in the next two fields means the table is not declared; callers test for that
  // before reading it.
  uintptr_t gnuHash = 0;
  uintptr_t sysvHash = 0;
  uintptr_t versym = 0;
};

// The dynamic section's entries; false when there is no PT_DYNAMIC, or it is
// outside every segment or not terminated within its declared size.
bool readDynamic(const ImageReader& reader, Tables* tables) {
  size_t count = reader.headerCount();
  const ElfW(Phdr)* dynamicHeader = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (reader.header(i).p_type == PT_DYNAMIC) {
      dynamicHeader = &reader.header(i);
      break;
    }
  }
  if (dynamicHeader == nullptr) return false;
  uintptr_t dynamic = 0;
  if (addOverflows(reader.bias(), dynamicHeader->p_vaddr, &dynamic)) return false;
  uintptr_t entries = dynamicHeader->p_memsz / sizeof(ElfW(Dyn));
  if (entries > kMaxDynamicEntries) entries = kMaxDynamicEntries;
  bool haveStrtab = false;
  bool haveStrsz = false;
  bool haveSymtab = false;
  // Entries may come in any order, so the string table is checked only at DT_NULL, when both its
  // address and size are known. The symbol table has no declared length here; SymbolTable checks
  // its entries one by one as they are read.
  for (uintptr_t i = 0; i < entries; ++i) {
    ElfW(Dyn) entry;
    if (!reader.readElement(dynamic, i, sizeof entry, &entry)) return false;
    switch (entry.d_tag) {
      case DT_NULL:
        if (!haveStrtab || !haveStrsz || !haveSymtab) return false;
        return tables->strsz > 0 && reader.contains(tables->strtab, tables->strsz);
      case DT_STRTAB:
        tables->strtab = reader.resolve(entry.d_un.d_ptr);
        haveStrtab = true;
        break;
      case DT_STRSZ:
        tables->strsz = entry.d_un.d_val;
        haveStrsz = true;
        break;
      case DT_SYMTAB:
        tables->symtab = reader.resolve(entry.d_un.d_ptr);
        haveSymtab = true;
        break;
      case DT_SYMENT:
        tables->syment = entry.d_un.d_val;
        if (tables->syment != sizeof(ElfW(Sym))) return false;
        break;
      case DT_GNU_HASH:
        tables->gnuHash = reader.resolve(entry.d_un.d_ptr);
        break;
      case DT_HASH:
        tables->sysvHash = reader.resolve(entry.d_un.d_ptr);
        break;
      case DT_VERSYM:
        tables->versym = reader.resolve(entry.d_un.d_ptr);
        break;
      default:
        break;
    }
  }
  return false;  // no DT_NULL within the section
}

// The hash that DT_GNU_HASH tables are built with, modulo 2^32: "a" gives 5381 * 33 + 97 = 177670.
// Bytes must be taken as unsigned, or names with bytes above 0x7f would hash to a different value
// than the table's.
uint32_t gnuHash(const char* name) {
  uint32_t h = 5381;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h = h * 33 + *p;
  }
  return h;
}

// The hash for DT_HASH. Bits that reach the top nibble are folded into bits 4 to 7 and then
// cleared, so the result stays below 2^28. "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
uint32_t sysvHash(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xf0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// kNotExported is a readable entry to step over; kMalformed ends the whole lookup or walk.
enum class SymbolCheck { kExported, kNotExported, kMalformed };

// Symbol `index`: its name (terminated within DT_STRSZ) and whether it is an
// export of the default version.
class SymbolTable {
 public:
  SymbolTable(const ImageReader& reader, const Tables& tables) : reader_(reader), tables_(tables) {}

  SymbolCheck check(uintptr_t index, const char** name, ExportedSymbol* symbol) const {
    ElfW(Sym) sym;
    if (!reader_.readElement(tables_.symtab, index, tables_.syment, &sym))
      return SymbolCheck::kMalformed;
    if (sym.st_name >= tables_.strsz) return SymbolCheck::kMalformed;
    const char* text = reinterpret_cast<const char*>(tables_.strtab + sym.st_name);
    if (std::memchr(text, 0, tables_.strsz - sym.st_name) == nullptr)
      return SymbolCheck::kMalformed;
    *name = text;
    unsigned char bind = ELF32_ST_BIND(sym.st_info);
    unsigned char type = ELF32_ST_TYPE(sym.st_info);
    // The low two bits (ELF64_ST_VISIBILITY, which bionic's elf.h lacks).
    unsigned char visibility = sym.st_other & 0x3;
    if (sym.st_shndx == SHN_UNDEF) return SymbolCheck::kNotExported;
    if (bind != STB_GLOBAL && bind != STB_WEAK && bind != kBindGnuUnique)
      return SymbolCheck::kNotExported;
    if (type == STT_TLS || type == STT_SECTION || type == STT_FILE)
      return SymbolCheck::kNotExported;
    if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) return SymbolCheck::kNotExported;
    if (tables_.versym != 0) {
      uint16_t version = 0;
      if (!reader_.readElement(tables_.versym, index, sizeof version, &version))
        return SymbolCheck::kMalformed;
      if ((version & kVersionHidden) != 0 || (version & kVersionIndexMask) == 0) {
        return SymbolCheck::kNotExported;
      }
    }
    symbol->address = sym.st_shndx == SHN_ABS
                          ? static_cast<uintptr_t>(sym.st_value)
                          : reader_.bias() + static_cast<uintptr_t>(sym.st_value);
    symbol->size = static_cast<size_t>(sym.st_size);
    symbol->indirect = type == STT_GNU_IFUNC;
    return SymbolCheck::kExported;
  }

  // Looks at one candidate of a hash chain: *matched when it is the export
  // `wanted` (copied to *out). False when the entry is malformed.
  bool match(uintptr_t index, const char* wanted, ExportedSymbol* out, bool* matched) const {
    const char* name = nullptr;
    ExportedSymbol symbol;
    SymbolCheck result = check(index, &name, &symbol);
    *matched = false;
    if (result == SymbolCheck::kMalformed) return false;
    // A matching name that is not exported, such as a hidden version, leaves *matched false, and
    // the chain walk goes on to look for the default version.
    if (result == SymbolCheck::kExported && std::strcmp(name, wanted) == 0) {
      *out = symbol;
      *matched = true;
    }
    return true;
  }

 private:
  const ImageReader& reader_;
  const Tables& tables_;
};

// The header words of DT_GNU_HASH, checked against the image.
struct GnuHashTable {
  uint32_t bucketCount = 0;
  uint32_t symbolOffset = 0;
  uint32_t bloomSize = 0;
  uint32_t bloomShift = 0;
  uintptr_t bloom = 0;
  uintptr_t buckets = 0;
  uintptr_t chains = 0;
};

// After the four header words come the bloom words, the buckets and the chain words. With base
// 0x1000, 2 bloom words of 8 bytes and 3 buckets, bloom is 0x1010, buckets 0x1020 and chains
// 0x102c. The header does not give the chain length, so chain words are checked as they are read.
bool readGnuHash(const ImageReader& reader, uintptr_t base, GnuHashTable* table) {
  uint32_t header[4];
  if (!reader.read(base, &header)) return false;
  table->bucketCount = header[0];
  table->symbolOffset = header[1];
  table->bloomSize = header[2];
  table->bloomShift = header[3];
  if (table->bucketCount == 0 || table->bucketCount > kMaxSymbolCount) return false;
  if (table->bloomSize == 0 || table->bloomSize > kMaxSymbolCount) return false;
  // Must be a power of two, because lookupGnu picks the bloom word by masking with bloomSize - 1.
  if ((table->bloomSize & (table->bloomSize - 1)) != 0) return false;
  table->bloom = base + sizeof header;
  if (!reader.containsArray(table->bloom, table->bloomSize, sizeof(ElfW(Addr)))) return false;
  table->buckets = table->bloom + uintptr_t{table->bloomSize} * sizeof(ElfW(Addr));
  if (!reader.containsArray(table->buckets, table->bucketCount, sizeof(uint32_t))) return false;
  table->chains = table->buckets + uintptr_t{table->bucketCount} * sizeof(uint32_t);
  return true;
}

// The header words of DT_HASH, with the whole table checked.
struct SysvHashTable {
  uint32_t bucketCount = 0;
  uint32_t chainCount = 0;
  uintptr_t buckets = 0;
  uintptr_t chains = 0;
};

bool readSysvHash(const ImageReader& reader, uintptr_t base, SysvHashTable* table) {
  uint32_t header[2];
  if (!reader.read(base, &header)) return false;
  table->bucketCount = header[0];
  table->chainCount = header[1];
  if (table->bucketCount == 0 || table->bucketCount > kMaxSymbolCount) return false;
  if (table->chainCount > kMaxSymbolCount) return false;
  table->buckets = base + sizeof header;
  table->chains = table->buckets + uintptr_t{table->bucketCount} * sizeof(uint32_t);
  return reader.containsArray(table->buckets, uintptr_t{table->bucketCount} + table->chainCount,
                              sizeof(uint32_t));
}

// The number of symbols DT_HASH declares, the bound for indices found
// through DT_GNU_HASH; kMaxSymbolCount without (or with a bad) DT_HASH.
uintptr_t symbolLimit(const ImageReader& reader, const Tables& tables) {
  SysvHashTable sysv;
  if (tables.sysvHash != 0 && readSysvHash(reader, tables.sysvHash, &sysv)) return sysv.chainCount;
  return kMaxSymbolCount;
}

SymbolLookup lookupGnu(const ImageReader& reader, const Tables& tables, const char* name,
                       ExportedSymbol* out) {
  GnuHashTable table;
  if (!readGnuHash(reader, tables.gnuHash, &table)) return SymbolLookup::kMalformed;
  uint32_t h = gnuHash(name);
  ElfW(Addr) word = 0;
  if (!reader.readElement(table.bloom, (h / kBloomWordBits) & (table.bloomSize - 1), sizeof word,
                          &word)) {
    return SymbolLookup::kMalformed;
  }
  // A name in the table has both bits set, so one clear bit proves it absent, while two set bits
  // prove nothing yet. For "a" (177670) with 64-bit words and shift 6, the word is 2776 &
  // (bloomSize - 1) and the bits are 6 and 24. The % 32 keeps the shift defined for any header
  // value.
  ElfW(Addr) mask = (ElfW(Addr){1} << (h % kBloomWordBits)) |
                    (ElfW(Addr){1} << ((h >> (table.bloomShift % 32)) % kBloomWordBits));
  if ((word & mask) != mask) return SymbolLookup::kNotFound;
  uint32_t index = 0;
  if (!reader.readElement(table.buckets, h % table.bucketCount, sizeof index, &index)) {
    return SymbolLookup::kMalformed;
  }
  if (index == 0) return SymbolLookup::kNotFound;
  // Symbols below symbolOffset have no chain word; going on would make the subtraction in the loop
  // wrap.
  if (index < table.symbolOffset) return SymbolLookup::kMalformed;
  uintptr_t limit = symbolLimit(reader, tables);
  SymbolTable symbols(reader, tables);
  for (size_t step = 0; step < kMaxHashChainSteps; ++step, ++index) {
    if (index >= limit || index < table.symbolOffset) return SymbolLookup::kMalformed;
    uint32_t chain = 0;
    if (!reader.readElement(table.chains, index - table.symbolOffset, sizeof chain, &chain)) {
      return SymbolLookup::kMalformed;
    }
    // The low bit of a chain word marks the end of the chain and is not part of the hash, so it is
    // set on both sides: hash 0x2b606 fits the word 0x2b607. Hashes that differ only in that bit
    // pass too, and the name comparison in match decides.
    if ((chain | 1u) == (h | 1u)) {
      bool matched = false;
      if (!symbols.match(index, name, out, &matched)) return SymbolLookup::kMalformed;
      if (matched) return SymbolLookup::kFound;
    }
    if ((chain & 1u) != 0) return SymbolLookup::kNotFound;
  }
  return SymbolLookup::kMalformed;  // no chain end within the step cap
}

SymbolLookup lookupSysv(const ImageReader& reader, const Tables& tables, const char* name,
                        ExportedSymbol* out) {
  SysvHashTable table;
  if (!readSysvHash(reader, tables.sysvHash, &table)) return SymbolLookup::kMalformed;
  uint32_t h = sysvHash(name);
  uint32_t index = 0;
  if (!reader.readElement(table.buckets, h % table.bucketCount, sizeof index, &index)) {
    return SymbolLookup::kMalformed;
  }
  SymbolTable symbols(reader, tables);
  // A sound chain visits each symbol at most once.
  for (size_t step = 0; index != STN_UNDEF; ++step) {
    if (index >= table.chainCount || step >= table.chainCount || step >= kMaxHashChainSteps) {
      return SymbolLookup::kMalformed;
    }
    bool matched = false;
    if (!symbols.match(index, name, out, &matched)) return SymbolLookup::kMalformed;
    if (matched) return SymbolLookup::kFound;
    // A chain entry holds the index of the next symbol in the same bucket. No hash is stored with
    // it, so match compares names at each step.
    if (!reader.readElement(table.chains, index, sizeof index, &index))
      return SymbolLookup::kMalformed;
  }
  return SymbolLookup::kNotFound;
}

// Visits one symbol table index; false to stop (asked by the visitor, or malformed).
bool visitIndex(const SymbolTable& symbols, uintptr_t index, void* context,
                ExportedSymbolVisitor visit, bool* malformed) {
  const char* name = nullptr;
  ExportedSymbol symbol;
  SymbolCheck result = symbols.check(index, &name, &symbol);
  // A visitor's stop gives false as well; the flag lets the caller tell a failure from a stop that
  // was asked for.
  if (result == SymbolCheck::kMalformed) {
    *malformed = true;
    return false;
  }
  if (result == SymbolCheck::kNotExported) return true;
  return visit(context, name, symbol);
}

bool forEachGnu(const ImageReader& reader, const Tables& tables, void* context,
                ExportedSymbolVisitor visit) {
  GnuHashTable table;
  if (!readGnuHash(reader, tables.gnuHash, &table)) return false;
  uintptr_t limit = symbolLimit(reader, tables);
  SymbolTable symbols(reader, tables);
  // Shared by all buckets, so chains that overlap or run on cannot make the walk visit more than
  // kMaxSymbolCount entries.
  size_t budget = kMaxSymbolCount;
  for (uint32_t bucket = 0; bucket < table.bucketCount; ++bucket) {
    uint32_t index = 0;
    if (!reader.readElement(table.buckets, bucket, sizeof index, &index)) return false;
    if (index == 0) continue;
    if (index < table.symbolOffset) return false;
    for (;; ++index) {
      if (budget-- == 0 || index >= limit) return false;
      uint32_t chain = 0;
      if (!reader.readElement(table.chains, index - table.symbolOffset, sizeof chain, &chain))
        return false;
      bool malformed = false;
      if (!visitIndex(symbols, index, context, visit, &malformed)) return !malformed;
      if ((chain & 1u) != 0) break;
    }
  }
  return true;
}

bool forEachSysv(const ImageReader& reader, const Tables& tables, void* context,
                 ExportedSymbolVisitor visit) {
  SysvHashTable table;
  if (!readSysvHash(reader, tables.sysvHash, &table)) return false;
  SymbolTable symbols(reader, tables);
  // DT_HASH has one chain entry per symbol, so the symbols are walked by index and the buckets are
  // not needed. Index 0 is the reserved undefined symbol.
  for (uintptr_t index = 1; index < table.chainCount; ++index) {
    bool malformed = false;
    if (!visitIndex(symbols, index, context, visit, &malformed)) return !malformed;
  }
  return true;
}

// Decides whether a copy made by copyLibrary still describes a loaded image. The address alone
// would not do: after an unload another library can be mapped at the same place, so the header
// bytes and the path are compared too.
bool sameImage(const dl_phdr_info* info, const LoadedLibrary& library) {
  if (info->dlpi_addr != library.loadBias || info->dlpi_phnum != library.programHeaders.size())
    return false;
  if (info->dlpi_phnum != 0 && std::memcmp(info->dlpi_phdr, library.programHeaders.data(),
                                           info->dlpi_phnum * sizeof(ElfW(Phdr))) != 0) {
    return false;
  }
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  return library.path == name;
}

// Borrows the loader's header array, so the result is for use inside the callback only.
ElfImage imageOfInfo(const dl_phdr_info* info) {
  ElfImage image;
  image.loadBias = info->dlpi_addr;
  image.programHeaders = info->dlpi_phdr;
  image.programHeaderCount = info->dlpi_phnum;
  return image;
}

void copyLibrary(const dl_phdr_info* info, bool isMain, LoadedLibrary* out) {
  out->path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  out->loadBias = info->dlpi_addr;
  size_t count = info->dlpi_phdr == nullptr ? 0 : info->dlpi_phnum;
  if (count > kMaxProgramHeaders) count = kMaxProgramHeaders;
  out->programHeaders.assign(info->dlpi_phdr, info->dlpi_phdr + count);
  out->isMainProgram = isMain;
}

bool segmentHolds(const dl_phdr_info* info, uintptr_t address) {
  for (size_t i = 0; i < info->dlpi_phnum && i < kMaxProgramHeaders; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    // The difference is compared because start + p_memsz could wrap. p_memsz also covers
    // zero-filled data that has no bytes in the file.
    if (address >= start && address - start < ph.p_memsz) return true;
  }
  return false;
}

// Runs fn(info, isMain) for each loaded image until it returns true.
template <typename F>
void iterateImages(F&& fn) {
  struct State {
    F* fn;
    bool first;
  } state{&fn, true};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        State* s = static_cast<State*>(data);
        // The loader reports the main program first, so the first callback is taken as the main
        // program.
        bool isMain = s->first;
        s->first = false;
        return (*s->fn)(info, isMain) ? 1 : 0;
      },
      &state);
}

}  // namespace

std::vector<LoadedLibrary> loadedLibraries() {
  std::vector<LoadedLibrary> libraries;
  iterateImages([&](const dl_phdr_info* info, bool isMain) {
    libraries.emplace_back();
    copyLibrary(info, isMain, &libraries.back());
    return libraries.size() >= kMaxLoadedLibraries;
  });
  return libraries;
}

// A name without "/" must equal the last path component; one with "/" must be a tail of the path
// that starts at a component. For /system/lib64/libc.so, "libc.so" and "lib64/libc.so" match, but
// "b64/libc.so" does not.
bool libraryNameMatches(const char* path, const char* name) {
  if (path == nullptr || name == nullptr || name[0] == 0) return false;
  size_t pathLength = std::strlen(path);
  size_t nameLength = std::strlen(name);
  if (std::strchr(name, '/') == nullptr) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    return std::strcmp(base, name) == 0;
  }
  if (nameLength > pathLength) return false;
  const char* tail = path + (pathLength - nameLength);
  if (std::strcmp(tail, name) != 0) return false;
  // The order matters: tail == path is tested first, which keeps tail[-1] from reading before the
  // string.
  return tail == path || name[0] == '/' || tail[-1] == '/';
}

bool findLoadedLibrary(const char* name, LoadedLibrary* out) {
  bool found = false;
  iterateImages([&](const dl_phdr_info* info, bool isMain) {
    if (!libraryNameMatches(info->dlpi_name, name)) return false;
    copyLibrary(info, isMain, out);
    found = true;
    return true;
  });
  return found;
}

bool findMainProgram(LoadedLibrary* out) {
  bool found = false;
  // Goes by position, not by name, because the name reported for the main program can be empty.
  iterateImages([&](const dl_phdr_info* info, bool isMain) {
    copyLibrary(info, isMain, out);
    found = true;
    return true;
  });
  return found;
}

bool findLibraryContaining(uintptr_t address, LoadedLibrary* out) {
  bool found = false;
  iterateImages([&](const dl_phdr_info* info, bool isMain) {
    if (!segmentHolds(info, address)) return false;
    copyLibrary(info, isMain, out);
    found = true;
    return true;
  });
  return found;
}

// The first library whose name matches settles the answer: if it lacks the symbol, later ones are
// not tried. A missing symbol and a malformed table both give false.
bool findExportedSymbol(const char* libraryName, const char* symbol, ExportedSymbol* out) {
  bool found = false;
  iterateImages([&](const dl_phdr_info* info, bool) {
    if (!libraryNameMatches(info->dlpi_name, libraryName)) return false;
    found = lookupExportedSymbol(imageOfInfo(info), symbol, out) == SymbolLookup::kFound;
    return true;
  });
  return found;
}

bool findExportedSymbol(const LoadedLibrary& library, const char* symbol, ExportedSymbol* out) {
  bool found = false;
  iterateImages([&](const dl_phdr_info* info, bool) {
    // If the library was unloaded after the copy was made, no image passes this test and the
    // result is false without reading its old addresses.
    if (!sameImage(info, library)) return false;
    found = lookupExportedSymbol(imageOfInfo(info), symbol, out) == SymbolLookup::kFound;
    return true;
  });
  return found;
}

// With bias 0x70000000 and a segment with p_vaddr 0x2000 and p_offset 0x1000, address 0x70002010
// gives offset 0x1010. The bound is p_filesz, since the zero-filled tail of a segment has no place
// in the file.
bool fileOffsetOf(const LoadedLibrary& library, uintptr_t address, uint64_t* fileOffset) {
  for (const ElfW(Phdr) & ph : library.programHeaders) {
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = library.loadBias + ph.p_vaddr;
    if (address < start || address - start >= ph.p_filesz) continue;
    *fileOffset = static_cast<uint64_t>(ph.p_offset) + (address - start);
    return true;
  }
  return false;
}

// The image points into the library's header array, so it must not be used after the library is
// destroyed or that array changes.
ElfImage imageOf(const LoadedLibrary& library) {
  ElfImage image;
  image.loadBias = library.loadBias;
  image.programHeaders = library.programHeaders.data();
  image.programHeaderCount = library.programHeaders.size();
  return image;
}

SymbolLookup lookupExportedSymbol(const ElfImage& image, const char* name, ExportedSymbol* out) {
  if (name == nullptr || out == nullptr) return SymbolLookup::kNotFound;
  ImageReader reader(image);
  Tables tables;
  if (!readDynamic(reader, &tables)) return SymbolLookup::kMalformed;
  // The choice is final: a malformed GNU table is reported as such, with no second try through
  // DT_HASH.
  if (tables.gnuHash != 0) return lookupGnu(reader, tables, name, out);
  if (tables.sysvHash != 0) return lookupSysv(reader, tables, name, out);
  return SymbolLookup::kMalformed;
}

// Tells which tables are declared, not whether their contents are sound; *out is unchanged on
// failure.
bool readDynamicTables(const ElfImage& image, DynamicTables* out) {
  ImageReader reader(image);
  Tables tables;
  if (!readDynamic(reader, &tables)) return false;
  out->gnuHash = tables.gnuHash != 0;
  out->sysvHash = tables.sysvHash != 0;
  out->versions = tables.versym != 0;
  return true;
}

// True when the walk finished or the visitor stopped it. On false, exports met before the bad
// entry may already have been passed to visit.
bool forEachExportedSymbol(const ElfImage& image, void* context, ExportedSymbolVisitor visit) {
  ImageReader reader(image);
  Tables tables;
  if (!readDynamic(reader, &tables)) return false;
  if (tables.gnuHash != 0) return forEachGnu(reader, tables, context, visit);
  if (tables.sysvHash != 0) return forEachSysv(reader, tables, context, visit);
  return false;
}

}  // namespace risk
