// Export lookup over images built in memory: sound ones resolve, damaged
// ones (truncated tables, indices and offsets out of range, looping chains)
// fail cleanly. Each image is one exactly sized heap block, so a read past
// it is caught under AddressSanitizer.
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/loaded_libraries.h"

namespace risk {
namespace {

// The defaults describe an ordinary exported function. A test symbol then changes just the field
// that should make the lookup treat it differently.
struct FakeSymbol {
  std::string name;
  unsigned char bind = STB_GLOBAL;
  unsigned char type = STT_FUNC;
  unsigned char visibility = STV_DEFAULT;
  uint16_t section = 1;  // SHN_UNDEF for an import
  uint16_t version = 1;  // DT_VERSYM entry, when the image has one
};

enum class Hash { kSysv, kGnu };

// With 15 sample symbols in three buckets, at least one bucket holds five or more, so lookups have
// to walk chains and can't succeed on the first entry alone.
constexpr uint32_t kBuckets = 3;
constexpr uint32_t kBloomShift = 6;
// Width of one bloom filter word, 64 or 32 bits depending on the ELF class of the build.
constexpr uintptr_t kBloomBits = sizeof(ElfW(Addr)) * 8;

// Has to give the same value as the hash the lookup computes, or sound images would seem to lack
// their symbols. Arithmetic wraps at 32 bits, and bytes are taken as unsigned so that those above
// 0x7F don't turn negative. "a" gives 5381 * 33 + 97 = 177670.
uint32_t gnuHashOf(const std::string& name) {
  uint32_t h = 5381;
  for (unsigned char c : name) h = h * 33 + c;
  return h;
}

// Folds the top four bits back into the low part and clears them after each byte, so the result
// stays below 2^28. "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
uint32_t sysvHashOf(const std::string& name) {
  uint32_t h = 0;
  for (unsigned char c : name) {
    h = (h << 4) + c;
    uint32_t g = h & 0xf0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// Rounds up to a multiple of 8, which suits the structures placed at these offsets: 13 becomes 16,
// and 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// An image laid out as [dynamic][strtab][symtab][versym][hash table], its
// addresses relative to the block (as an Android loader leaves them) or
// absolute (as glibc rewrites them). Symbol i (from 1) has value 0x10 * i.
class FakeImage {
 public:
  // The order of steps matters. Sorting for DT_GNU_HASH has to precede everything that numbers
  // symbols, because the symbol table, the version table, the hash table and indexOf all rely on
  // position i in symbols_ being symbol i + 1. Sizes come next, since the block is allocated once
  // at its exact size, and the contents last.
  FakeImage(Hash hash, std::vector<FakeSymbol> symbols, bool versions = false,
            bool absolute = false)
      : hash_(hash), symbols_(std::move(symbols)) {
    // Names in the order given; the symbol table sorted by bucket for DT_GNU_HASH.
    std::string strtab(1, '\0');
    // The string table starts with a NUL, so offset 0 is the empty name and the first real name
    // sits at 1. In the sample, "alpha" is at 1 and "beta" at 7.
    std::vector<std::pair<std::string, uint32_t>> nameAt;
    for (const FakeSymbol& s : symbols_) {
      nameAt.emplace_back(s.name, static_cast<uint32_t>(strtab.size()));
      strtab += s.name;
      strtab += '\0';
    }
    if (hash_ == Hash::kGnu) {
      // A GNU chain is a run of neighbouring symbols, so symbols of one bucket must lie side by
      // side. The stable sort keeps the given order within a bucket.
      std::stable_sort(symbols_.begin(), symbols_.end(),
                       [](const FakeSymbol& a, const FakeSymbol& b) {
                         return gnuHashOf(a.name) % kBuckets < gnuHashOf(b.name) % kBuckets;
                       });
    }
    // Matches the sorted symbols with their names again. Names must be unique: a duplicate would
    // add two offsets for one symbol and shift those of the symbols behind it.
    std::vector<uint32_t> nameOffsets;
    for (const FakeSymbol& s : symbols_) {
      for (const auto& n : nameAt) {
        if (n.first == s.name) nameOffsets.push_back(n.second);
      }
    }
    std::vector<uint32_t> table = hash_ == Hash::kSysv ? sysvTable() : std::vector<uint32_t>();
    // Counts the add() calls below, DT_NULL included. If more entries were added than counted
    // here, copying them would overwrite the start of the string table.
    size_t dynCount = versions ? 7 : 6;
    dynOffset = 0;
    strtabOffset = align8(dynOffset + dynCount * sizeof(ElfW(Dyn)));
    strtabSize = strtab.size();
    symtabOffset = align8(strtabOffset + strtabSize);
    // One entry more than there are symbols, because index 0 is the reserved null symbol. Its
    // entry keeps the zeros from the memset, as does its version.
    size_t symtabSize = (symbols_.size() + 1) * sizeof(ElfW(Sym));
    versymOffset = symtabOffset + symtabSize;
    size_t versymEnd = versions ? versymOffset + (symbols_.size() + 1) * 2 : versymOffset;
    hashOffset = align8(versymEnd);
    size_t hashSize = hash_ == Hash::kSysv ? table.size() * 4 : gnuTableSize();
    // Nothing follows the hash table, so a chain read even one word too far leaves the heap block
    // instead of landing in harmless padding.
    size = hashOffset + hashSize;  // the hash table ends the block
    block_.reset(new unsigned char[size]);
    std::memset(block_.get(), 0, size);

    std::memcpy(at(strtabOffset), strtab.data(), strtab.size());
    if (hash_ == Hash::kSysv) {
      std::memcpy(at(hashOffset), table.data(), table.size() * 4);
    } else {
      writeGnuTable();
    }
    for (size_t i = 0; i < symbols_.size(); ++i) {
      ElfW(Sym) sym{};
      sym.st_name = nameOffsets[i];
      // Value and size both encode the index, which lets a test recognise a wrong symbol: the
      // first has value 0x10 and size 5, the second 0x20 and size 6.
      sym.st_value = static_cast<ElfW(Addr)>(0x10 * (i + 1));
      sym.st_size = static_cast<decltype(sym.st_size)>(i + 5);
      // Binding goes into the upper four bits and type into the lower: a weak object is (2 << 4) |
      // 1 = 0x21.
      sym.st_info = static_cast<unsigned char>((symbols_[i].bind << 4) | symbols_[i].type);
      sym.st_other = symbols_[i].visibility;
      sym.st_shndx = symbols_[i].section;
      poke(symtabOffset + (i + 1) * sizeof(ElfW(Sym)), sym);
      if (versions) poke<uint16_t>(versymOffset + (i + 1) * 2, symbols_[i].version);
    }
    // Only entries that hold addresses get this base added. DT_STRSZ and DT_SYMENT are sizes and
    // stay the same in both forms.
    uintptr_t base = absolute ? reinterpret_cast<uintptr_t>(block_.get()) : 0;
    std::vector<ElfW(Dyn)> dyn;
    auto add = [&](ElfW(Sxword) tag, uintptr_t value) {
      ElfW(Dyn) d{};
      d.d_tag = static_cast<decltype(d.d_tag)>(tag);
      d.d_un.d_val = static_cast<decltype(d.d_un.d_val)>(value);
      dyn.push_back(d);
    };
    add(DT_STRTAB, base + strtabOffset);
    add(DT_STRSZ, strtabSize);
    add(DT_SYMTAB, base + symtabOffset);
    add(DT_SYMENT, sizeof(ElfW(Sym)));
    add(hash_ == Hash::kSysv ? DT_HASH : DT_GNU_HASH, base + hashOffset);
    if (versions) add(DT_VERSYM, base + versymOffset);
    add(DT_NULL, 0);
    std::memcpy(at(dynOffset), dyn.data(), dyn.size() * sizeof(ElfW(Dyn)));

    // A single segment covers the whole block from address 0. Its p_memsz tells the reader how far
    // the image extends, so a damage case can shrink the image without touching the block.
    ElfW(Phdr) load{};
    load.p_type = PT_LOAD;
    load.p_flags = PF_R;
    load.p_vaddr = 0;
    load.p_filesz = size;
    load.p_memsz = size;
    ElfW(Phdr) dynamic{};
    dynamic.p_type = PT_DYNAMIC;
    dynamic.p_vaddr = dynOffset;
    dynamic.p_memsz = dyn.size() * sizeof(ElfW(Dyn));
    // The damage cases rely on this order: headers[0] is the segment, headers[1] the dynamic
    // section.
    headers = {load, dynamic};
  }

  // The result only borrows the block and the headers, so this object has to outlive it. Take it
  // after any damage: clearing or changing `headers` later would leave an older copy with a stale
  // pointer or count.
  ElfImage image() const {
    ElfImage image;
    image.loadBias = reinterpret_cast<uintptr_t>(block_.get());
    image.programHeaders = headers.data();
    image.programHeaderCount = headers.size();
    return image;
  }

  // Works on the sorted order, so it agrees with the symbol table as written. An unknown name
  // gives 0.
  uintptr_t addressOfSymbol(const std::string& name) const {
    for (size_t i = 0; i < symbols_.size(); ++i) {
      if (symbols_[i].name == name)
        return reinterpret_cast<uintptr_t>(block_.get()) + 0x10 * (i + 1);
    }
    return 0;
  }
  // Returns the symbol table index, counted from 1. Index 0 is the null symbol and so can stand
  // for an unknown name.
  size_t indexOf(const std::string& name) const {
    for (size_t i = 0; i < symbols_.size(); ++i) {
      if (symbols_[i].name == name) return i + 1;
    }
    return 0;
  }

  unsigned char* at(size_t offset) { return block_.get() + offset; }
  // Copies bytes, so the offset needs no alignment. The type of `value` decides how many bytes are
  // overwritten, which is why callers spell out uint16_t or uint32_t where the argument's own type
  // could be wider.
  template <typename T>
  void poke(size_t offset, T value) {
    std::memcpy(at(offset), &value, sizeof value);
  }
  uint32_t hashWord(size_t index) {
    uint32_t w = 0;
    std::memcpy(&w, at(hashOffset + 4 * index), 4);
    return w;
  }
  // Counts 32-bit words from the start of the table. In DT_HASH, word 0 is the bucket count, 1 the
  // chain count, then come the buckets from word 2 and the chains from 2 + kBuckets. In
  // DT_GNU_HASH the first four are bucket count, first hashed symbol, number of bloom words and
  // bloom shift.
  void setHashWord(size_t index, uint32_t value) { poke(hashOffset + 4 * index, value); }
  // The dynamic entry with `tag`: its value, or its tag.
  ElfW(Dyn) * dynamicEntry(ElfW(Sxword) tag) {
    for (size_t off = dynOffset;; off += sizeof(ElfW(Dyn))) {
      ElfW(Dyn)* d = reinterpret_cast<ElfW(Dyn)*>(at(off));
      // The match is tested before the end mark, so DT_NULL itself can be looked up and retagged.
      if (d->d_tag == tag) return d;
      if (d->d_tag == DT_NULL) return nullptr;
    }
  }
  // The tag must be present, as the pointer is used without a test. DT_VERSYM exists only in
  // images built with versions, and each image has only one of DT_HASH and DT_GNU_HASH.
  void setDynamic(ElfW(Sxword) tag, uintptr_t value) {
    dynamicEntry(tag)->d_un.d_val = static_cast<decltype(ElfW(Dyn)().d_un.d_val)>(value);
  }
  // Makes an entry disappear from the reader's view without moving the others. Retagging DT_NULL
  // takes away the end of the section instead.
  void retagDynamic(ElfW(Sxword) tag, ElfW(Sxword) newTag) {
    dynamicEntry(tag)->d_tag = static_cast<decltype(ElfW(Dyn)().d_tag)>(newTag);
  }
  ElfW(Sym) * symbol(size_t index) {
    return reinterpret_cast<ElfW(Sym)*>(at(symtabOffset + index * sizeof(ElfW(Sym))));
  }
  size_t symbolCount() const { return symbols_.size(); }

  // DT_GNU_HASH word offsets.
  size_t gnuBloomOffset() const { return hashOffset + 16; }
  size_t gnuBucketsOffset() const { return gnuBloomOffset() + sizeof(ElfW(Addr)); }
  // With 64-bit words the bloom word is at 16, the buckets at 24 and the chains at 36 from the
  // start of the table. The chains begin with symbol 1; the null symbol has no word.
  size_t gnuChainsOffset() const { return gnuBucketsOffset() + 4 * kBuckets; }

  size_t size = 0;
  size_t dynOffset = 0;
  size_t strtabOffset = 0;
  size_t strtabSize = 0;
  size_t hashOffset = 0;
  size_t symtabOffset = 0;
  size_t versymOffset = 0;
  std::vector<ElfW(Phdr)> headers;

 private:
  // Each symbol is put at the head of its bucket's chain: it takes over the old head as its
  // successor and becomes the new head. If symbols 1 and 4 shared a bucket, the bucket would hold
  // 4, chain[4] would be 1 and chain[1] would be 0, which ends the walk.
  std::vector<uint32_t> sysvTable() const {
    uint32_t chains = static_cast<uint32_t>(symbols_.size() + 1);
    std::vector<uint32_t> table(2 + kBuckets + chains, 0);
    table[0] = kBuckets;
    table[1] = chains;
    for (uint32_t i = 1; i < chains; ++i) {
      uint32_t b = sysvHashOf(symbols_[i - 1].name) % kBuckets;
      table[2 + kBuckets + i] = table[2 + b];
      table[2 + b] = i;
    }
    return table;
  }

  // Must cover exactly what writeGnuTable writes: header, one bloom word, buckets and one chain
  // word per symbol. The block ends where this size ends.
  size_t gnuTableSize() const {
    return 16 + sizeof(ElfW(Addr)) + 4 * kBuckets + 4 * symbols_.size();
  }

  void writeGnuTable() {
    // Bucket count, index of the first hashed symbol, number of bloom words, bloom shift. Symbol 1
    // is the first hashed one because the null symbol is left out.
    uint32_t header[4] = {kBuckets, 1, 1, kBloomShift};
    std::memcpy(at(hashOffset), header, sizeof header);
    ElfW(Addr) bloom = 0;
    std::vector<uint32_t> buckets(kBuckets, 0);
    for (size_t i = 0; i < symbols_.size(); ++i) {
      uint32_t h = gnuHashOf(symbols_[i].name);
      // Each name sets two bits, picked by its hash and by its hash shifted right. A lookup may
      // reject a name as soon as either of its bits is clear, so leaving one out here would hide a
      // symbol that exists.
      bloom |= ElfW(Addr){1} << (h % kBloomBits);
      bloom |= ElfW(Addr){1} << ((h >> kBloomShift) % kBloomBits);
      uint32_t b = h % kBuckets;
      // Stores the first symbol of the bucket only. Indices start at 1, so 0 is free to mean an
      // empty bucket.
      if (buckets[b] == 0) buckets[b] = static_cast<uint32_t>(i + 1);
      // The run ends at the last symbol or where the next one falls into another bucket, which is
      // correct only because the symbols were sorted by bucket.
      bool last = i + 1 == symbols_.size() || gnuHashOf(symbols_[i + 1].name) % kBuckets != b;
      // The lowest bit of a chain word marks the end of the run and replaces that bit of the hash.
      // A hash of 0x1235 is stored as 0x1234 inside a run and as 0x1235 at its end.
      poke<uint32_t>(gnuChainsOffset() + 4 * i, (h & ~1u) | (last ? 1u : 0u));
    }
    poke(gnuBloomOffset(), bloom);
    std::memcpy(at(gnuBucketsOffset()), buckets.data(), 4 * kBuckets);
  }

  Hash hash_;
  std::vector<FakeSymbol> symbols_;
  std::unique_ptr<unsigned char[]> block_;
};

// Eight plain functions, then symbols with one special trait each, then "omega". Being added last,
// "omega" has the last name in the string table, which the case that shortens DT_STRSZ by one
// depends on; in a DT_HASH image it is also the last symbol.
std::vector<FakeSymbol> sampleSymbols() {
  std::vector<FakeSymbol> s;
  for (const char* n : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"}) {
    FakeSymbol f;
    f.name = n;
    s.push_back(f);
  }
  FakeSymbol hidden;
  hidden.name = "hidden";
  hidden.visibility = STV_HIDDEN;
  FakeSymbol local;
  local.name = "local";
  local.bind = STB_LOCAL;
  FakeSymbol import;
  import.name = "import";
  import.section = SHN_UNDEF;
  FakeSymbol tls;
  tls.name = "tls";
  tls.type = STT_TLS;
  FakeSymbol object;
  object.name = "object";
  object.type = STT_OBJECT;
  object.bind = STB_WEAK;
  FakeSymbol oldVersion;
  oldVersion.name = "old";
  oldVersion.version = 0x8002;  // hidden (non-default) version
  FakeSymbol last;
  last.name = "omega";
  for (const FakeSymbol& f : {hidden, local, import, tls, object, oldVersion, last}) s.push_back(f);
  return s;
}

// The names exported whether or not the image has versions. "old" is left out because it counts as
// an export only in an image without them.
const std::set<std::string> kExports = {"alpha", "beta", "gamma", "delta",  "epsilon",
                                        "zeta",  "eta",  "theta", "object", "omega"};

// One row: how to build the image, what to break in it afterwards, which name to look up and the
// answer expected.
struct ImageCase {
  const char* what;
  Hash hash;
  bool versions;
  bool absolute;
  std::function<void(FakeImage&)> damage;
  const char* name;
  SymbolLookup expected;
};

const auto kNone = [](FakeImage&) {};

// Makes every chain walk start at symbol 1 (or `first`).
void allBucketsAt(FakeImage& f, uint32_t first) {
  // Sends the lookup of any name to the same chain, so a case needn't know which bucket its name
  // hashes to. Buckets start at word 2 of DT_HASH.
  for (uint32_t b = 0; b < kBuckets; ++b) f.setHashWord(2 + b, first);
}

void gnuAllBucketsAt(FakeImage& f, uint32_t first) {
  for (uint32_t b = 0; b < kBuckets; ++b) f.poke<uint32_t>(f.gnuBucketsOffset() + 4 * b, first);
}

// With all bits set the filter rejects no name, so the lookup of a missing one has to go on to the
// buckets and chains.
void gnuBloomAllOnes(FakeImage& f) { f.poke(f.gnuBloomOffset(), ~ElfW(Addr){0}); }

std::vector<ImageCase> imageCases() {
  using L = SymbolLookup;
  // The rows keep two failures apart: kNotFound is for a sound image that doesn't export the name,
  // kMalformed for tables that contradict themselves or reach outside the image.
  std::vector<ImageCase> cases = {
      // Sound images.
      {"sysv export", Hash::kSysv, false, false, kNone, "alpha", L::kFound},
      {"gnu export", Hash::kGnu, false, false, kNone, "alpha", L::kFound},
      {"sysv last export", Hash::kSysv, false, false, kNone, "omega", L::kFound},
      {"gnu last export", Hash::kGnu, false, false, kNone, "omega", L::kFound},
      {"sysv weak object", Hash::kSysv, false, false, kNone, "object", L::kFound},
      {"gnu absolute pointers", Hash::kGnu, false, true, kNone, "theta", L::kFound},
      {"sysv absolute pointers", Hash::kSysv, false, true, kNone, "theta", L::kFound},
      {"sysv missing", Hash::kSysv, false, false, kNone, "nope", L::kNotFound},
      {"gnu missing", Hash::kGnu, false, false, kNone, "nope", L::kNotFound},
      {"gnu missing past the bloom filter", Hash::kGnu, false, false, gnuBloomAllOnes, "nope",
       L::kNotFound},
      {"sysv hidden visibility", Hash::kSysv, false, false, kNone, "hidden", L::kNotFound},
      {"gnu hidden visibility", Hash::kGnu, false, false, kNone, "hidden", L::kNotFound},
      {"sysv local binding", Hash::kSysv, false, false, kNone, "local", L::kNotFound},
      {"gnu import", Hash::kGnu, false, false, kNone, "import", L::kNotFound},
      {"sysv thread-local", Hash::kSysv, false, false, kNone, "tls", L::kNotFound},
      {"gnu old version", Hash::kGnu, true, false, kNone, "old", L::kNotFound},
      {"sysv default version", Hash::kSysv, true, false, kNone, "beta", L::kFound},
      {"sysv unversioned image keeps old", Hash::kSysv, false, false, kNone, "old", L::kFound},

      // Damaged dynamic sections and program headers.
      {"no program headers", Hash::kSysv, false, false, [](FakeImage& f) { f.headers.clear(); },
       "alpha", L::kMalformed},
      {"no PT_DYNAMIC", Hash::kGnu, false, false,
       [](FakeImage& f) { f.headers[1].p_type = PT_NOTE; }, "alpha", L::kMalformed},
      {"PT_DYNAMIC past the segment", Hash::kSysv, false, false,
       [](FakeImage& f) { f.headers[1].p_vaddr = static_cast<ElfW(Addr)>(f.size + 64); }, "alpha",
       L::kMalformed},
      {"dynamic section without DT_NULL", Hash::kGnu, false, false,
       [](FakeImage& f) { f.retagDynamic(DT_NULL, DT_DEBUG); }, "alpha", L::kMalformed},
      {"no DT_STRSZ", Hash::kSysv, false, false,
       [](FakeImage& f) { f.retagDynamic(DT_STRSZ, DT_DEBUG); }, "alpha", L::kMalformed},
      {"no hash table", Hash::kSysv, false, false,
       [](FakeImage& f) { f.retagDynamic(DT_HASH, DT_DEBUG); }, "alpha", L::kMalformed},
      {"wrong DT_SYMENT", Hash::kGnu, false, false,
       [](FakeImage& f) { f.setDynamic(DT_SYMENT, 7); }, "alpha", L::kMalformed},
      {"DT_STRSZ past the segment", Hash::kSysv, false, false,
       [](FakeImage& f) { f.setDynamic(DT_STRSZ, f.size); }, "alpha", L::kMalformed},
      {"symbol table outside the image", Hash::kGnu, false, false,
       [](FakeImage& f) { f.setDynamic(DT_SYMTAB, f.size * 4); }, "alpha", L::kMalformed},
      {"segment cut inside the hash table", Hash::kSysv, false, false,
       [](FakeImage& f) { f.headers[0].p_memsz = static_cast<ElfW(Xword)>(f.hashOffset + 6); },
       "alpha", L::kMalformed},
      {"symbol indices past the segment", Hash::kGnu, false, false,
       [](FakeImage& f) { f.setDynamic(DT_SYMTAB, f.size - 4); }, "omega", L::kMalformed},
      {"version indices past the segment", Hash::kSysv, true, false,
       [](FakeImage& f) { f.setDynamic(DT_VERSYM, f.size - 1); }, "omega", L::kMalformed},

      // Damaged string table.
      {"name offset past DT_STRSZ", Hash::kSysv, false, false,
       [](FakeImage& f) {
         // This offset is still inside the block, in the tables behind the names. The lookup
         // therefore has to check it against DT_STRSZ and not just against the segment.
         f.symbol(f.indexOf("alpha"))->st_name = static_cast<ElfW(Word)>(f.strtabSize + 10);
       },
       "alpha", L::kMalformed},
      {"gnu name offset past DT_STRSZ", Hash::kGnu, false, false,
       [](FakeImage& f) { f.symbol(f.indexOf("alpha"))->st_name = 0xfffffff0u; }, "alpha",
       L::kMalformed},
      {"last name not terminated within DT_STRSZ", Hash::kGnu, false, false,
       [](FakeImage& f) { f.setDynamic(DT_STRSZ, f.strtabSize - 1); }, "omega", L::kMalformed},

      // Damaged DT_HASH.
      {"sysv bucket count past the segment", Hash::kSysv, false, false,
       [](FakeImage& f) { f.setHashWord(0, 0x7fffffffu); }, "alpha", L::kMalformed},
      {"sysv chain count past the segment", Hash::kSysv, false, false,
       [](FakeImage& f) { f.setHashWord(1, 0x80000u); }, "alpha", L::kMalformed},
      {"sysv zero buckets", Hash::kSysv, false, false, [](FakeImage& f) { f.setHashWord(0, 0); },
       "alpha", L::kMalformed},
      {"sysv chain loops on itself", Hash::kSysv, false, false,
       [](FakeImage& f) {
         // Symbol 1 becomes its own successor. "nope" matches no symbol, so only a limit on the
         // number of steps can end the walk.
         allBucketsAt(f, 1);
         f.setHashWord(2 + kBuckets + 1, 1);
       },
       "nope", L::kMalformed},
      {"sysv chain loops through two", Hash::kSysv, false, false,
       [](FakeImage& f) {
         // The loop runs 1, 2, 1 and so on, which a test for a symbol that merely follows itself
         // would miss.
         allBucketsAt(f, 1);
         f.setHashWord(2 + kBuckets + 1, 2);
         f.setHashWord(2 + kBuckets + 2, 1);
       },
       "nope", L::kMalformed},
      {"sysv chain index out of range", Hash::kSysv, false, false,
       [](FakeImage& f) {
         // The table has 16 chain words, 15 symbols and the null symbol, so a successor of 1000
         // lies far outside it.
         allBucketsAt(f, 1);
         f.setHashWord(2 + kBuckets + 1, 1000);
       },
       "nope", L::kMalformed},
      {"sysv bucket index out of range", Hash::kSysv, false, false,
       [](FakeImage& f) { allBucketsAt(f, 1000); }, "alpha", L::kMalformed},

      // Damaged DT_GNU_HASH.
      {"gnu bucket below the symbol offset", Hash::kGnu, false, false,
       [](FakeImage& f) {
         // The table now claims that hashing starts at symbol 4 while the buckets point to symbol
         // 1. Subtracting the two to find the chain word would wrap around, so the lookup has to
         // compare them first.
         f.setHashWord(1, 4);
         gnuAllBucketsAt(f, 1);
         gnuBloomAllOnes(f);
       },
       "nope", L::kMalformed},
      {"gnu chain without an end", Hash::kGnu, false, false,
       [](FakeImage& f) {
         // Opening the filter lets "nope" through to the chains. With each end bit cleared there,
         // the walk would run off the last chain word, which is also the end of the block.
         gnuBloomAllOnes(f);
         for (size_t i = 0; i < f.symbolCount(); ++i) {
           size_t off = f.gnuChainsOffset() + 4 * i;
           uint32_t w = 0;
           std::memcpy(&w, f.at(off), 4);
           f.poke<uint32_t>(off, w & ~1u);
         }
       },
       "nope", L::kMalformed},
      {"gnu bloom size not a power of two", Hash::kGnu, false, false,
       [](FakeImage& f) { f.setHashWord(2, 3); }, "alpha", L::kMalformed},
      {"gnu zero bloom words", Hash::kGnu, false, false, [](FakeImage& f) { f.setHashWord(2, 0); },
       "alpha", L::kMalformed},
      {"gnu bloom past the segment", Hash::kGnu, false, false,
       [](FakeImage& f) { f.setHashWord(2, 1u << 16); }, "alpha", L::kMalformed},
      {"gnu bucket count past the segment", Hash::kGnu, false, false,
       [](FakeImage& f) { f.setHashWord(0, 0x40000u); }, "alpha", L::kMalformed},
      {"gnu zero buckets", Hash::kGnu, false, false, [](FakeImage& f) { f.setHashWord(0, 0); },
       "alpha", L::kMalformed},
  };
  return cases;
}

TEST(ElfImageTest, LookupsFollowTheTable) {
  for (const ImageCase& c : imageCases()) {
    // Each row gets a fresh image, as damage is written into the block or the headers in place. It
    // is applied before image() is called, so the lookup sees changed headers as well.
    FakeImage image(c.hash, sampleSymbols(), c.versions, c.absolute);
    c.damage(image);
    ExportedSymbol symbol;
    SymbolLookup result = lookupExportedSymbol(image.image(), c.name, &symbol);
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.expected)) << c.what;
    if (result == SymbolLookup::kFound && c.expected == SymbolLookup::kFound) {
      EXPECT_EQ(symbol.address, image.addressOfSymbol(c.name)) << c.what;
      // Symbol i + 1 was written with size i + 5, hence index plus 4.
      EXPECT_EQ(symbol.size, image.indexOf(c.name) + 4) << c.what;
    }
    // Enumeration and the table summary stay within the image whatever the damage.
    size_t visits = 0;
    // The callback stops the enumeration at 1000 visits, so an endless walk shows up as a failed
    // bound below instead of a hanging test.
    forEachExportedSymbol(image.image(),
                          [&](const char*, const ExportedSymbol&) { return ++visits < 1000; });
    EXPECT_LE(visits, kExports.size() + 1) << c.what;  // "old" counts where there are no versions
    DynamicTables tables;
    // The result is ignored because it differs from row to row. What counts is that the call
    // returns without reading outside the block.
    readDynamicTables(image.image(), &tables);
  }
}

TEST(ElfImageTest, EnumerationOfASoundImageVisitsEveryExportOnce) {
  for (Hash hash : {Hash::kSysv, Hash::kGnu}) {
    // With versions present, "old" carries the hidden bit 0x8000 in its version and drops out,
    // leaving exactly the names in kExports.
    FakeImage image(hash, sampleSymbols(), /*versions=*/true);
    // A multiset keeps repeated names. Comparing as sets shows that the names are right, and
    // comparing the sizes then shows that none came twice.
    std::multiset<std::string> seen;
    ASSERT_TRUE(
        forEachExportedSymbol(image.image(), [&](const char* name, const ExportedSymbol& s) {
          seen.insert(name);
          EXPECT_EQ(s.address, image.addressOfSymbol(name)) << name;
          return true;
        }));
    std::set<std::string> expected = kExports;
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
    EXPECT_EQ(seen.size(), expected.size());
    DynamicTables tables;
    ASSERT_TRUE(readDynamicTables(image.image(), &tables));
    EXPECT_EQ(tables.gnuHash, hash == Hash::kGnu);
    EXPECT_EQ(tables.sysvHash, hash == Hash::kSysv);
    EXPECT_TRUE(tables.versions);
  }
}

TEST(ElfImageTest, EnumerationOfAnEndlessGnuChainStops) {
  FakeImage image(Hash::kGnu, sampleSymbols());
  // Clears the end bit in every chain word, so no run has an end of its own any more.
  for (size_t i = 0; i < image.symbolCount(); ++i) {
    size_t off = image.gnuChainsOffset() + 4 * i;
    uint32_t w = 0;
    std::memcpy(&w, image.at(off), 4);
    image.poke<uint32_t>(off, w & ~1u);
  }
  size_t visits = 0;
  // The callback never asks to stop, so false can only come from the enumeration noticing the
  // damage. Exports found before that point may already have been reported, which is why the
  // visits are bounded and not expected to be zero.
  EXPECT_FALSE(forEachExportedSymbol(image.image(), [&](const char*, const ExportedSymbol&) {
    ++visits;
    return true;
  }));
  EXPECT_LE(visits, kExports.size() + 1);  // "old" counts: no versions
}

}  // namespace
}  // namespace risk
