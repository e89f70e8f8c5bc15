/*
 * Checks how the running process finds its loaded ELF libraries and their exported symbols, mostly
 * by comparing the answers with those of dlsym. A lookup by name or address, or of the main
 * program, fills a LoadedLibrary snapshot, and symbol lookup, enumeration and file offsets then
 * start from it. Two fixture libraries, each with a different hash table style, go through the
 * same parameterized tests. The remaining tests use libc and the test program itself, whose
 * exported probe function gives a known address.
 */
#include "platform/loaded_libraries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Exported from the test binary (tests/platform/CMakeLists.txt).
extern "C" __attribute__((visibility("default"), noinline)) int risk_test_exported_probe(int x) {
  return x + 1;
}

// The fixture libraries' exports (tests/platform/fixtures/hash_fixture.c).
extern "C" int risk_sysv_answer(void);
extern "C" int risk_gnu_answer(void);

namespace risk {
namespace {

#if defined(__x86_64__)
// The directory differs by architecture. The suffix starts at a whole path component, as the
// matching rule requires.
constexpr char kLibcSuffix[] = "x86_64-linux-gnu/libc.so.6";
#else
constexpr char kLibcSuffix[] = "i386-linux-gnu/libc.so.6";
#endif
constexpr char kSysvFixture[] = "librisk_hash_sysv_fixture.so";
constexpr char kGnuFixture[] = "librisk_hash_gnu_fixture.so";

// dlsym on the named library itself (not the global scope, where a
// sanitizer's interceptors would answer).
void* dlsymIn(const char* library, const char* symbol) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so this helper never brings
  // one in and cannot make a lookup succeed by itself.
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* address = dlsym(handle, symbol);
  // This drops only the reference taken above. The library stays mapped through its other users,
  // so the address remains usable.
  dlclose(handle);
  return address;
}

TEST(LoadedLibrariesTest, ListStartsWithTheMainProgramAndHoldsLibc) {
  // Each function returns 42. Without a call to them, a linker that records only needed libraries
  // could leave the fixtures out.
  ASSERT_EQ(risk_sysv_answer() + risk_gnu_answer(), 84);  // keeps both fixtures loaded
  std::vector<LoadedLibrary> libraries = loadedLibraries();
  ASSERT_GE(libraries.size(), 3u);
  EXPECT_TRUE(libraries[0].isMainProgram);
  size_t mains = 0;
  bool libc = false;
  for (const LoadedLibrary& library : libraries) {
    // Counting over the whole list shows that no later entry is marked as main as well.
    if (library.isMainProgram) ++mains;
    if (libraryNameMatches(library.path.c_str(), "libc.so.6")) {
      libc = true;
      // A shared library is normally linked at address zero and placed elsewhere by the loader, so
      // its bias is not zero. The main program is not held to this, since one linked at a fixed
      // address has a bias of zero.
      EXPECT_NE(library.loadBias, 0u);
      bool hasLoad = false;
      // PT_LOAD headers describe the mapped segments. Without one, no address could be assigned to
      // the library.
      for (const ElfW(Phdr) & ph : library.programHeaders)
        hasLoad = hasLoad || ph.p_type == PT_LOAD;
      EXPECT_TRUE(hasLoad);
    }
  }
  EXPECT_EQ(mains, 1u);
  EXPECT_TRUE(libc);
}

// A name matches if it is the whole path or a suffix that begins at a path component.
TEST(LoadedLibrariesTest, NamesMatchByBaseNameOrPathSuffix) {
  struct Case {
    const char* path;
    const char* name;
    bool matches;
  };
  // "gnu/libc.so.6" fails because the character before it in the path is '-', not '/'. A name that
  // brings its own leading slash passes. The empty name must be refused explicitly, since it is a
  // suffix of every path.
  const Case cases[] = {
      {"/lib/x86_64-linux-gnu/libc.so.6", "libc.so.6", true},
      {"/lib/x86_64-linux-gnu/libc.so.6", "x86_64-linux-gnu/libc.so.6", true},
      {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6", true},
      {"libc.so.6", "libc.so.6", true},
      {"/lib/x86_64-linux-gnu/libc.so.6", "bc.so.6", false},        // not a whole component
      {"/lib/x86_64-linux-gnu/libc.so.6", "gnu/libc.so.6", false},  // suffix not after '/'
      {"/lib/x86_64-linux-gnu/libc.so.6", "libc.so", false},
      {"/lib/x86_64-linux-gnu/libc.so.6", "/x86_64-linux-gnu/libc.so.6", true},
      {"/lib/x86_64-linux-gnu/libc.so.6", "", false},
      {"", "libc.so.6", false},
      {"/a/libc.so.6/x", "libc.so.6", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(libraryNameMatches(c.path, c.name), c.matches) << c.path << " / " << c.name;
  }
  EXPECT_FALSE(libraryNameMatches(nullptr, "libc.so.6"));
  EXPECT_FALSE(libraryNameMatches("libc.so.6", nullptr));
}

TEST(LoadedLibrariesTest, FindsLibcByEveryFormOfItsName) {
  LoadedLibrary byBase;
  ASSERT_TRUE(findLoadedLibrary("libc.so.6", &byBase));
  LoadedLibrary bySuffix;
  ASSERT_TRUE(findLoadedLibrary(kLibcSuffix, &bySuffix));
  LoadedLibrary byPath;
  // The path reported by the first lookup is fed back in, so a result can serve as a later query.
  // Equal load biases show that all three forms reach the same image.
  ASSERT_TRUE(findLoadedLibrary(byBase.path.c_str(), &byPath));
  EXPECT_EQ(bySuffix.loadBias, byBase.loadBias);
  EXPECT_EQ(byPath.loadBias, byBase.loadBias);
  EXPECT_FALSE(byBase.isMainProgram);

  LoadedLibrary missing;
  EXPECT_FALSE(findLoadedLibrary("libnot-loaded-here.so", &missing));
  // The dynamic loader lists the main program under an empty name, so an empty query must not be
  // taken to mean it.
  EXPECT_FALSE(findLoadedLibrary("", &missing));
}

TEST(LoadedLibrariesTest, LibcExportsResolveWhereDlsymDoes) {
  // environ is a variable and the others are functions, so the lookup must not be limited to code
  // symbols.
  const char* const names[] = {"getpid",         "open",   "read",   "malloc",
                               "pthread_create", "dlopen", "environ"};
  for (const char* name : names) {
    ExportedSymbol symbol;
    ASSERT_TRUE(findExportedSymbol("libc.so.6", name, &symbol)) << name;
    // Equality with dlsym means the address is already a run-time one, with the load bias added.
    EXPECT_EQ(reinterpret_cast<void*>(symbol.address), dlsymIn("libc.so.6", name)) << name;
    EXPECT_FALSE(symbol.indirect) << name;
  }
  ExportedSymbol getpidSymbol;
  ASSERT_TRUE(findExportedSymbol("libc.so.6", "getpid", &getpidSymbol));
  EXPECT_GT(getpidSymbol.size, 0u);

  ExportedSymbol missing;
  EXPECT_FALSE(findExportedSymbol("libc.so.6", "risk_no_such_symbol", &missing));
  EXPECT_FALSE(findExportedSymbol("libc.so.6", "", &missing));
  EXPECT_FALSE(findExportedSymbol("libnot-loaded-here.so", "getpid", &missing));
}

TEST(LoadedLibrariesTest, IndirectFunctionsAreMarkedAndNotResolved) {
  // glibc selects strlen per CPU through an indirect-function resolver.
  ExportedSymbol symbol;
  ASSERT_TRUE(findExportedSymbol("libc.so.6", "strlen", &symbol));
  // The symbol table gives the address of the resolver, while dlsym runs it and returns the chosen
  // implementation, hence the different addresses. A caller must check indirect before using the
  // address as the function itself.
  EXPECT_TRUE(symbol.indirect);
  EXPECT_NE(reinterpret_cast<void*>(symbol.address), dlsymIn("libc.so.6", "strlen"));
}

// Both fixtures: exports found where dlsym finds them, the rest refused.
struct FixtureCase {
  const char* library;
  // Put before a stem to form the symbol name: "risk_gnu_" and "answer" give risk_gnu_answer.
  const char* prefix;
  bool gnuHash;
};

class FixtureLibraryTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  std::string name(const char* stem) const { return std::string(GetParam().prefix) + stem; }
};

// The other fixture tests rely on this. If a library had both tables, lookups could succeed
// through one and leave the other untested.
TEST_P(FixtureLibraryTest, DeclaresOnlyTheHashTableItWasLinkedWith) {
  LoadedLibrary library;
  ASSERT_TRUE(findLoadedLibrary(GetParam().library, &library));
  DynamicTables tables;
  ASSERT_TRUE(readDynamicTables(imageOf(library), &tables));
  EXPECT_EQ(tables.gnuHash, GetParam().gnuHash);
  EXPECT_EQ(tables.sysvHash, !GetParam().gnuHash);
}

TEST_P(FixtureLibraryTest, ExportsResolveAndNonExportsDoNot) {
  const char* lib = GetParam().library;
  for (const char* stem : {"answer", "table", "weak", "protected"}) {
    ExportedSymbol symbol;
    ASSERT_TRUE(findExportedSymbol(lib, name(stem).c_str(), &symbol)) << name(stem);
    EXPECT_EQ(reinterpret_cast<void*>(symbol.address), dlsymIn(lib, name(stem).c_str()))
        << name(stem);
  }
  ExportedSymbol table;
  ASSERT_TRUE(findExportedSymbol(lib, name("table").c_str(), &table));
  // The text has 36 characters and its terminating NUL makes 37, so the size is that of the whole
  // object and not the string length.
  EXPECT_EQ(table.size, 37u);
  EXPECT_STREQ(reinterpret_cast<const char*>(table.address),
               "thirty-six characters and a NUL byte");

  ExportedSymbol answer;
  ASSERT_TRUE(findExportedSymbol(lib, name("answer").c_str(), &answer));
  // Calling through the address shows that it is the entry point of working code.
  EXPECT_EQ(reinterpret_cast<int (*)()>(answer.address)(), 42);

  // A thread-local symbol's value is an offset within each thread's block, not an address, so it
  // is refused even though the library defines it.
  for (const char* stem : {"hidden", "tls", "missing"}) {
    ExportedSymbol symbol;
    EXPECT_FALSE(findExportedSymbol(lib, name(stem).c_str(), &symbol)) << name(stem);
  }
}

TEST_P(FixtureLibraryTest, EnumerationVisitsExactlyTheExports) {
  LoadedLibrary library;
  ASSERT_TRUE(findLoadedLibrary(GetParam().library, &library));
  std::set<std::string> seen;
  // Each visited name is looked up again by name, so enumeration and hash lookup must agree on the
  // address. Returning true continues the walk.
  ASSERT_TRUE(forEachExportedSymbol(imageOf(library), [&](const char* n, const ExportedSymbol& s) {
    seen.insert(n);
    ExportedSymbol again;
    EXPECT_TRUE(findExportedSymbol(library, n, &again)) << n;
    EXPECT_EQ(again.address, s.address) << n;
    return true;
  }));
  for (const char* stem : {"answer", "table", "weak", "protected"})
    EXPECT_EQ(seen.count(name(stem)), 1u) << stem;
  for (const char* stem : {"hidden", "tls"}) EXPECT_EQ(seen.count(name(stem)), 0u) << stem;

  // The first visit gives 1 < 2 and continues, and the second gives 2 < 2 and stops, so a further
  // visit would show up in the count.
  size_t visits = 0;
  forEachExportedSymbol(imageOf(library),
                        [&](const char*, const ExportedSymbol&) { return ++visits < 2; });
  EXPECT_EQ(visits, 2u);  // stops when asked
}

// Each parameterized test runs once per fixture. The lambda supplies the test name suffixes, which
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(HashStyles, FixtureLibraryTest,
                         ::testing::Values(FixtureCase{kSysvFixture, "risk_sysv_", false},
                                           FixtureCase{kGnuFixture, "risk_gnu_", true}),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           return info.param.gnuHash ? std::string("GnuHashOnly")
                                                     : std::string("SysvHashOnly");
                         });

// One name has more than one version in this library. A lookup that took the first entry with a
// matching name could return the old one, so the result is compared with dlsym and then called,
// where 2 identifies the default.
TEST(LoadedLibrariesTest, DefaultVersionWinsOverAHiddenOldOne) {
  ExportedSymbol symbol;
  ASSERT_TRUE(findExportedSymbol(kSysvFixture, "risk_sysv_versioned", &symbol));
  void* viaDlsym = dlsymIn(kSysvFixture, "risk_sysv_versioned");
  EXPECT_EQ(reinterpret_cast<void*>(symbol.address), viaDlsym);
  EXPECT_EQ(reinterpret_cast<int (*)()>(symbol.address)(), 2);
}

TEST(LoadedLibrariesTest, TheTestProgramsOwnExportResolves) {
  LoadedLibrary program;
  // The main program is fetched by its own function, so this lookup needs no file name for the
  // test binary.
  ASSERT_TRUE(findMainProgram(&program));
  EXPECT_TRUE(program.isMainProgram);
  ExportedSymbol symbol;
  ASSERT_TRUE(findExportedSymbol(program, "risk_test_exported_probe", &symbol));
  EXPECT_EQ(symbol.address, reinterpret_cast<uintptr_t>(&risk_test_exported_probe));
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(symbol.address)(41), 42);
}

TEST(LoadedLibrariesTest, AnAddressIsFoundInTheLibraryThatHoldsIt) {
  ExportedSymbol getpidSymbol;
  ASSERT_TRUE(findExportedSymbol("libc.so.6", "getpid", &getpidSymbol));
  LoadedLibrary holder;
  ASSERT_TRUE(findLibraryContaining(getpidSymbol.address, &holder));
  EXPECT_TRUE(libraryNameMatches(holder.path.c_str(), "libc.so.6"));

  LoadedLibrary program;
  ASSERT_TRUE(
      findLibraryContaining(reinterpret_cast<uintptr_t>(&risk_test_exported_probe), &program));
  EXPECT_TRUE(program.isMainProgram);

  // A stack address is mapped and readable but lies in no library's segments, so being mapped is
  // not enough to be found.
  int onTheStack = 0;
  LoadedLibrary none;
  EXPECT_FALSE(findLibraryContaining(reinterpret_cast<uintptr_t>(&onTheStack), &none));
}

// An ELF address less the load bias is a virtual address, and the segment that holds it gives the
// position in the file. Reading 16 bytes there and comparing them with memory tests the whole
// calculation. Position-independent code is not patched while loading, so both copies agree.
TEST(LoadedLibrariesTest, FileOffsetLeadsToTheSameCodeBytesOnDisk) {
  LoadedLibrary libc;
  ASSERT_TRUE(findLoadedLibrary("libc.so.6", &libc));
  ExportedSymbol symbol;
  ASSERT_TRUE(findExportedSymbol(libc, "getppid", &symbol));
  uint64_t offset = 0;
  ASSERT_TRUE(fileOffsetOf(libc, symbol.address, &offset));
  // The path in the snapshot has to name the real file, since it is opened here as it stands.
  int fd = open(libc.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << libc.path;
  unsigned char onDisk[16] = {};
  ASSERT_EQ(pread(fd, onDisk, sizeof onDisk, static_cast<off_t>(offset)),
            static_cast<ssize_t>(sizeof onDisk));
  close(fd);
  EXPECT_EQ(std::memcmp(onDisk, reinterpret_cast<const void*>(symbol.address), sizeof onDisk), 0);

  int onTheStack = 0;
  EXPECT_FALSE(fileOffsetOf(libc, reinterpret_cast<uintptr_t>(&onTheStack), &offset));
}

TEST(LoadedLibrariesTest, ASnapshotOfAnUnloadedLibraryNoLongerResolves) {
  LoadedLibrary libc;
  ASSERT_TRUE(findLoadedLibrary("libc.so.6", &libc));
  LoadedLibrary gone = libc;
  // The shift is one 4096-byte page, so the altered bias stays page-aligned and cannot be refused
  // for its alignment.
  gone.loadBias += 0x1000;  // no image is loaded like this
  ExportedSymbol symbol;
  // The unchanged snapshot still resolves, so the refusal below comes from the bias alone. A
  // snapshot has to be checked against what is loaded before its addresses are read, because they
  // may no longer be mapped.
  EXPECT_TRUE(findExportedSymbol(libc, "getpid", &symbol));
  EXPECT_FALSE(findExportedSymbol(gone, "getpid", &symbol));
}

}  // namespace
}  // namespace risk
