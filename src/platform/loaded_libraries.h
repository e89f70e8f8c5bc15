// The libraries loaded in this process and the symbols they export, read
// from the dynamic loader's list (dl_iterate_phdr) and from each image's
// dynamic symbol table (DT_GNU_HASH, else DT_HASH) as it lies in memory.
//
// Nothing here loads, pins or resolves anything through the loader: no
// dlopen, no dlsym, no indirect-function resolver is ever called. Every read
// of an image is checked first: it must lie inside one of the image's PT_LOAD
// segments, table indices must be within the counts the tables declare,
// string offsets within DT_STRSZ, and hash-chain walks stop after a fixed
// number of steps, so a damaged or hostile image yields "not found" or
// "malformed", never a stray read or an endless loop.
//
// Lifetimes: the library-level functions run their work inside the loader's
// iteration, where the loader keeps every listed image mapped, and hand back
// copies (LoadedLibrary holds its own path and program headers). The
// image-level functions read memory the caller vouches for.
//
// Thread safety: every function may be called on any thread at any time; none
// keeps state. Callbacks run on the calling thread.
#ifndef RISK_PLATFORM_LOADED_LIBRARIES_H_
#define RISK_PLATFORM_LOADED_LIBRARIES_H_

#include <link.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace risk {

// One loaded image, copied out of the loader's list.
struct LoadedLibrary {
  std::string path;        // the loader's name for it; empty for the main program on glibc
  uintptr_t loadBias = 0;  // added to the image's virtual addresses
  std::vector<ElfW(Phdr)> programHeaders;
  bool isMainProgram = false;  // the first entry of the loader's list
};

// An image in memory: its load bias and its program headers (which must stay
// readable for the length of the call).
struct ElfImage {
  uintptr_t loadBias = 0;
  const ElfW(Phdr) * programHeaders = nullptr;
  size_t programHeaderCount = 0;
};

// An exported symbol: defined, global, weak or unique binding, default or
// protected visibility, not thread-local, and of the default version where
// the image has version information.
struct ExportedSymbol {
  uintptr_t address = 0;  // load bias + value (the value itself for an absolute symbol)
  size_t size = 0;        // st_size; 0 where the image does not say
  bool indirect = false;  // STT_GNU_IFUNC: address is the resolver's, which is not called
};

enum class SymbolLookup {
  kFound,
  kNotFound,   // the image is sound and has no such export
  kMalformed,  // a table the lookup needed is missing, out of bounds or inconsistent
};

// Which dynamic tables an image declares (for callers that care how a lookup
// would be made).
struct DynamicTables {
  bool gnuHash = false;
  bool sysvHash = false;
  bool versions = false;  // DT_VERSYM
};

// Upper bounds of the walks. A real library's chains are a few entries long.
constexpr size_t kMaxHashChainSteps = 1u << 16;
constexpr size_t kMaxSymbolCount = 1u << 20;
constexpr size_t kMaxLoadedLibraries = 4096;

// --- Loaded libraries -------------------------------------------------------

// The loader's list in load order, the main program first; at most
// kMaxLoadedLibraries entries.
std::vector<LoadedLibrary> loadedLibraries();

// True when `name` names the library at `path`: a name without '/' is
// compared with the path's last component, a name with '/' must be the
// whole path or a suffix of it that starts after a '/'. An empty name names
// nothing.
bool libraryNameMatches(const char* path, const char* name);

// The first library in load order that `name` names (libraryNameMatches).
bool findLoadedLibrary(const char* name, LoadedLibrary* out);
// The main program.
bool findMainProgram(LoadedLibrary* out);
// The library one of whose PT_LOAD segments holds `address`.
bool findLibraryContaining(uintptr_t address, LoadedLibrary* out);

// The exported symbol `symbol` of the first library that `libraryName`
// names. False when there is no such library or export, or its tables are
// malformed.
bool findExportedSymbol(const char* libraryName, const char* symbol, ExportedSymbol* out);
// The same for a library from an earlier listing; false when that image
// (same load bias and program headers) is no longer loaded.
bool findExportedSymbol(const LoadedLibrary& library, const char* symbol, ExportedSymbol* out);

// The offset in the library's file of the byte at `address`: the address
// must lie in the file-backed part of one of its PT_LOAD segments.
bool fileOffsetOf(const LoadedLibrary& library, uintptr_t address, uint64_t* fileOffset);

// --- Images in memory -------------------------------------------------------

ElfImage imageOf(const LoadedLibrary& library);

// The bounded lookup described above.
SymbolLookup lookupExportedSymbol(const ElfImage& image, const char* name, ExportedSymbol* out);
// False when the image has no readable, terminated dynamic section.
bool readDynamicTables(const ElfImage& image, DynamicTables* out);

// Calls visit(context, name, symbol) for every exported symbol, in symbol
// table order, until it returns false. Names point into the image. False
// when the tables are malformed (the symbols visited before that stand).
using ExportedSymbolVisitor = bool (*)(void* context, const char* name,
                                       const ExportedSymbol& symbol);
bool forEachExportedSymbol(const ElfImage& image, void* context, ExportedSymbolVisitor visit);

// Callable form: visit(const char* name, const ExportedSymbol&) -> bool.
template <typename F>
bool forEachExportedSymbol(const ElfImage& image, F&& visit) {
  return forEachExportedSymbol(image, &visit, [](void* c, const char* n, const ExportedSymbol& s) {
    return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(c))(n, s));
  });
}

}  // namespace risk

#endif  // RISK_PLATFORM_LOADED_LIBRARIES_H_
