// LocalStore over an in-memory file system and a fake host: the vote, the
// cache, the load/modify/save of both files, the mirrors, and the failure
// paths.
#include "store/local_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

#include "crypto/digest.h"
#include "memory_file_system.h"
#include "store/host_mirror.h"
#include "store/store_file.h"
#include "store_test_util.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::FakeHostBridge;
using test::MemoryFileSystem;

const char kPackage[] = "com.example.app";
const char kDataDir[] = "/data/data/com.example.app";
// Stands for "no entry", which must stay distinct from an entry that holds an empty text.
const char kAbsent[] = "<absent>";

// A store with its fakes, and direct access to the five places.
struct Rig {
  // dataDir goes to the host alone. path() builds on kDataDir, so a Rig made with an empty
  // directory can still place files where the store will look once the host reports that
  // directory.
  explicit Rig(const std::string& dataDir = kDataDir)
      : host(kPackage, dataDir), store(new LocalStore(host, fs)) {}

  // A store with an empty cache over the same files and mirrors.
  void restart() { store.reset(new LocalStore(host, fs)); }

  std::string path(int file) const {
    return file == 0 ? test::file1Path(kDataDir) : test::file2Path(kDataDir);
  }
  // Writes file `file` holding exactly this document text.
  void setFileText(int file, const std::string& text) {
    // A store file is the MD5 of the enciphered body as 32 hexadecimal characters, followed by the
    // body itself. The digest covers the enciphered bytes, not the document text.
    std::string body = storeEncipher(files[file].cipher, files[file].key, text);
    fs.setFile(path(file), md5Hex(body) + body);
  }
  // The value file `file` holds for name, or kAbsent (also when it does not
  // load).
  std::string fileEntry(int file, const std::string& name) const {
    StoreDocument doc;
    if (!loadStoreDocument(fs.file(path(file)), files[file].cipher, files[file].key, &doc))
      return kAbsent;
    // The document maps package names to objects of string members. A package that is no object,
    // or a member that is no string, counts as absent here.
    auto package = doc.find(kPackage);
    if (package == doc.end() || !package->second.isObject()) return kAbsent;
    const JsonValue* entry = package->second.find(name);
    return entry != nullptr && entry->isString() ? jsonStringBytes(*entry) : kAbsent;
  }
  // The document text of a file, or kAbsent when it does not load.
  std::string fileText(int file) const {
    std::string bytes = fs.file(path(file));
    StoreDocument doc;
    if (!loadStoreDocument(bytes, files[file].cipher, files[file].key, &doc)) return kAbsent;
    // The first 32 bytes are the digest; the enciphered body starts after them.
    return storeDecipher(files[file].cipher, files[file].key, bytes.substr(32));
  }
  void setMirror(int mirror, const std::string& name, const std::string& value) {
    // Key and value go through the mirror's own encoding, so the store can decode what a test
    // places here.
    const HostMirror& m = mirrors[mirror];
    host.setMirrorEntry(mirror, mirrorKeyText(m, kPackage, name), mirrorValueText(m, value));
  }
  // The value a mirror holds for name, or kAbsent.
  std::string mirrorValue(int mirror, const std::string& name) const {
    // Kept in a local because the iterator below points into it.
    FakeHostBridge::MirrorMap map = host.mirror(mirror);
    auto found = map.find(mirrorKeyText(mirrors[mirror], kPackage, name));
    return found == map.end() ? kAbsent : mirrorValueOf(mirrors[mirror], found->second);
  }
  void resetCounts() {
    fs.resetCounts();
    host.resetCounts();
  }
  // True when neither files nor mirrors were used since the last resetCounts(); call that first,
  // or the test's own setup may count.
  bool untouched() const {
    MemoryFileSystem::Counts c = fs.counts();
    return c.reads == 0 && c.writes == 0 && c.mkdirs == 0 && host.mirrorCallsTotal() == 0;
  }

  // The store is built over host and fs, so both are declared before it: members are constructed
  // in this order and destroyed in reverse, which takes the store down first.
  FakeHostBridge host;
  MemoryFileSystem fs;
  std::unique_ptr<LocalStore> store;
  const std::vector<StoreFile> files = storeFileTable();
  const std::vector<HostMirror> mirrors = hostMirrorTable();
};

// Takes the members as raw JSON text. The blanks after colons and commas matter, since tests
// compare this with the deciphered file text byte for byte: "\"n\": \"v\"" gives
// {"com.example.app": {"n": "v"}}.
std::string packageDoc(const std::string& members) {
  return std::string("{\"") + kPackage + "\": {" + members + "}}";
}

// The value held by most sources wins, and a tie goes to the smallest in byte order. For a, b, b,
// c, c both b and c have two votes, so b wins although a is smaller. In the "\x80z" case the byte
// 0x80 must rank above 'z' (0x7a); compared as signed characters it would be negative and win the
// tie.
TEST(LocalStoreVote, MajorityThenByteOrder) {
  // Sources: file 1, file 2, mirror 1, mirror 2, mirror 3; "" = no entry.
  struct Case {
    std::vector<std::string> sources;
    std::string expected;
  };
  const Case cases[] = {
      {{"a", "a", "b", "b", ""}, "a"},
      {{"b", "b", "b", "a", "a"}, "b"},
      {{"", "", "", "", ""}, ""},
      {{"", "", "", "", "x"}, "x"},
      {{"", "", "x", "", ""}, "x"},
      {{"b", "a", "", "", ""}, "a"},
      {{"a", "b", "b", "c", "c"}, "b"},
      {{"zz", "\x80z", "zz", "\x80z", ""}, "zz"},  // byte order is unsigned
      {{"B", "a", "", "", ""}, "B"},
      {{"ab", "a", "", "", ""}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sources));
    Rig rig;
    for (int file = 0; file < 2; ++file) {
      // An empty source leaves the place without any entry, rather than with an empty one; the
      // next test covers empty entries.
      if (!c.sources[file].empty())
        rig.setFileText(file, packageDoc("\"n\": \"" + c.sources[file] + "\""));
    }
    for (int mirror = 0; mirror < 3; ++mirror) {
      if (!c.sources[2 + mirror].empty()) rig.setMirror(mirror, "n", c.sources[2 + mirror]);
    }
    EXPECT_EQ(rig.store->get("n"), c.expected);
  }
}

TEST(LocalStoreVote, EmptyEntriesDoNotVote) {
  // If empty entries had a vote, the two files would beat the single mirror by two to one.
  Rig rig;
  rig.setFileText(0, packageDoc("\"n\": \"\""));
  rig.setFileText(1, packageDoc("\"n\": \"\""));
  rig.setMirror(2, "n", "only");
  EXPECT_EQ(rig.store->get("n"), "only");
}

TEST(LocalStoreVote, EmptyResultIsCached) {
  Rig rig;
  // Finding nothing is a result as well and goes into the cache, so entries placed behind the
  // store's back afterwards stay unseen until a restart.
  EXPECT_EQ(rig.store->get("n"), "");
  rig.setMirror(0, "n", "late");
  rig.setFileText(0, packageDoc("\"n\": \"late\""));
  rig.resetCounts();
  EXPECT_EQ(rig.store->get("n"), "");
  EXPECT_TRUE(rig.untouched());
}

TEST(LocalStoreGet, AsksBothFilesThenMirrorsTwoThreeOne) {
  Rig rig;
  rig.store->get("n");
  EXPECT_EQ(rig.fs.counts().reads, 2);
  // The limit passed with each file read is 32 MiB (32 * 1024 * 1024 = 33554432).
  EXPECT_EQ(rig.fs.readLimits(), (std::vector<size_t>{33554432, 33554432}));
  std::vector<std::string> log = rig.host.mirrorLog();
  ASSERT_EQ(log.size(), 3u);
  // The log counts mirrors from 0, so "get 1" is the second mirror. The order asked is second,
  // third, first.
  EXPECT_EQ(log[0].substr(0, 6), "get 1 ");
  EXPECT_EQ(log[1].substr(0, 6), "get 2 ");
  EXPECT_EQ(log[2].substr(0, 6), "get 0 ");
  EXPECT_EQ(rig.fs.counts().writes, 0);
}

TEST(LocalStoreGet, CachedValueTouchesNoFileAndNoMirror) {
  Rig rig;
  rig.setMirror(0, "read", "r");
  EXPECT_EQ(rig.store->get("read"), "r");
  // A value can enter the cache by a get or by a put; both ways are checked below.
  rig.store->put("written", "w");
  rig.resetCounts();
  EXPECT_EQ(rig.store->get("read"), "r");
  EXPECT_EQ(rig.store->get("written"), "w");
  EXPECT_TRUE(rig.untouched());
}

TEST(LocalStorePut, RepeatedValueWritesOnce) {
  Rig rig;
  rig.store->put("n", "v");
  rig.store->put("n", "v");
  // One put writes both files, and the repeat writes none. The changed value adds two more writes,
  // which makes the 4 expected below.
  EXPECT_EQ(rig.fs.counts().writes, 2);
  for (int mirror = 0; mirror < 3; ++mirror) EXPECT_EQ(rig.host.mirrorCounts(mirror).puts, 1);
  rig.store->put("n", "w");
  EXPECT_EQ(rig.fs.counts().writes, 4);
  for (int mirror = 0; mirror < 3; ++mirror) EXPECT_EQ(rig.host.mirrorCounts(mirror).puts, 2);
}

TEST(LocalStorePut, ValueAfterGetOfSameValueWritesNothing) {
  Rig rig;
  rig.setMirror(0, "n", "v");
  ASSERT_EQ(rig.store->get("n"), "v");
  rig.resetCounts();
  // The get has cached "v", so this put is no change and writes nothing, even though a single
  // mirror holds the value. A put does not repair the places that lack it.
  rig.store->put("n", "v");
  EXPECT_TRUE(rig.untouched());
}

TEST(LocalStorePut, CreatesEachDirectoryThenReplacesEachFile) {
  Rig rig;
  rig.store->put("n", "v");
  const std::string dir = kDataDir;
  // Each directory is created right before the file in it is written. 493 is the decimal form of
  // the octal mode 0755.
  EXPECT_EQ(rig.fs.log(), (std::vector<std::string>{
                              "mkdir " + dir + "/cache 493",
                              "write " + dir + "/cache/.cache_tmpXX.db",
                              "mkdir " + dir + "/databases 493",
                              "write " + dir + "/databases/.android.db",
                          }));
}

TEST(LocalStorePut, WritesFilesAndAllThreeMirrors) {
  Rig rig;
  rig.store->put("alpha", "1");
  rig.store->put("beta", "2");
  for (int file = 0; file < 2; ++file) {
    // Members come out in name order with fixed spacing, so the whole text can be compared.
    EXPECT_EQ(rig.fileText(file), packageDoc("\"alpha\": \"1\", \"beta\": \"2\"")) << file;
  }
  for (int mirror = 0; mirror < 3; ++mirror) {
    EXPECT_EQ(rig.mirrorValue(mirror, "alpha"), "1") << mirror;
    EXPECT_EQ(rig.mirrorValue(mirror, "beta"), "2") << mirror;
    EXPECT_EQ(rig.host.mirror(mirror).size(), 2u);
  }
  // Without the restart the gets would be answered from the cache and would prove nothing about
  // the files and mirrors.
  rig.restart();
  EXPECT_EQ(rig.store->get("alpha"), "1");
  EXPECT_EQ(rig.store->get("beta"), "2");
}

TEST(LocalStorePut, OtherPackagesSurvive) {
  Rig rig;
  const std::string before =
      std::string("{\"") + kPackage + "\": {\"old\": \"o\"}, \"org.other\": {\"x\": \"9\"}}";
  rig.setFileText(0, before);
  rig.setFileText(1, before);
  rig.store->put("new", "n");
  // "new" was added last but stands before "old", because members are written in name order. The
  // other package has to come through a load and save unchanged.
  const std::string after = std::string("{\"") + kPackage +
                            "\": {\"new\": \"n\", \"old\": \"o\"}, \"org.other\": {\"x\": \"9\"}}";
  EXPECT_EQ(rig.fileText(0), after);
  EXPECT_EQ(rig.fileText(1), after);
}

TEST(LocalStorePut, EmptyValueRemovesEverywhereAndDropsEmptyPackage) {
  Rig rig;
  rig.store->put("alpha", "1");
  rig.store->put("beta", "2");
  // Putting an empty value is how an entry is removed; there is no separate call for it here.
  rig.store->put("alpha", "");
  for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileText(file), packageDoc("\"beta\": \"2\""));
  for (int mirror = 0; mirror < 3; ++mirror) {
    EXPECT_EQ(rig.mirrorValue(mirror, "alpha"), kAbsent);
    EXPECT_EQ(rig.mirrorValue(mirror, "beta"), "2");
    EXPECT_EQ(rig.host.mirrorCounts(mirror).removes, 1);
  }
  rig.store->put("beta", "");
  // Removing the last entry takes the package object with it, leaving an empty document instead of
  // an empty package.
  for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileText(file), "{}");
  for (int mirror = 0; mirror < 3; ++mirror) EXPECT_TRUE(rig.host.mirror(mirror).empty());
  // Before the restart the cached empty value answers; after it the files and mirrors are asked
  // again and must hold nothing.
  EXPECT_EQ(rig.store->get("alpha"), "");
  rig.restart();
  EXPECT_EQ(rig.store->get("alpha"), "");
  EXPECT_EQ(rig.store->get("beta"), "");
}

TEST(LocalStorePut, EmptyValueKeepsOtherPackages) {
  Rig rig;
  rig.setFileText(
      0, std::string("{\"") + kPackage + "\": {\"n\": \"v\"}, \"org.other\": {\"x\": \"9\"}}");
  rig.store->put("n", "");
  EXPECT_EQ(rig.fileText(0), "{\"org.other\": {\"x\": \"9\"}}");
  // The second file did not exist before. A removal still goes through load, change and save, so
  // it ends up as an empty document.
  EXPECT_EQ(rig.fileText(1), "{}");
}

TEST(LocalStorePut, MalformedPackageMemberIsReplaced) {
  Rig rig;
  // In the first file the package itself is no object and gets replaced as a whole. In the second
  // only the member "n" has the wrong type, so its neighbour "m" must be kept.
  rig.setFileText(0, std::string("{\"") + kPackage + "\": \"junk\", \"org.other\": [1]}");
  rig.setFileText(1, std::string("{\"") + kPackage + "\": {\"n\": 5, \"m\": \"kept\"}}");
  EXPECT_EQ(rig.store->get("n"), "");  // neither a string member nor an object
  rig.store->put("n", "v");
  EXPECT_EQ(rig.fileText(0),
            std::string("{\"") + kPackage + "\": {\"n\": \"v\"}, \"org.other\": [1]}");
  EXPECT_EQ(rig.fileText(1), packageDoc("\"m\": \"kept\", \"n\": \"v\""));
}

TEST(LocalStorePut, UnreadableFileIsRewrittenWithTheNewEntryOnly) {
  Rig rig;
  // 40 bytes are more than the digest's 32, so there is a body, but the prefix is no digest. The
  // put then starts from an empty document.
  rig.fs.setFile(rig.path(0), std::string(40, 'x'));
  rig.store->put("n", "v");
  EXPECT_EQ(rig.fileText(0), packageDoc("\"n\": \"v\""));
}

TEST(LocalStorePut, BytesSurviveInNamesAndValues) {
  Rig rig;
  // The explicit lengths are needed because both texts hold a zero byte, at which a plain C string
  // would end. Other bytes need escaping in JSON or are not valid UTF-8, such as 0xff and the pair
  // 0xc0 0x80, and must still come back unchanged.
  const std::string name("n\0\xff\"\\ \xe2\x80\xa8", 9);
  const std::string value("v\0\n\t\"\\\x01\xc0\x80\xed\xa0\x80", 12);
  rig.store->put(name, value);
  rig.host.clearMirror(0);  // the files alone must carry it
  rig.host.clearMirror(1);
  rig.host.clearMirror(2);
  rig.restart();
  EXPECT_EQ(rig.store->get(name), value);
  // The get above has cached the value, so the put below sees no change. A file that appeared
  // again would show that the put had written after all.
  rig.fs.removeFile(rig.path(0));
  rig.fs.removeFile(rig.path(1));
  rig.store->put(name, value);  // cached: no change anywhere
  EXPECT_FALSE(rig.fs.hasFile(rig.path(0)));
}

// A damaged file holding "a" must not outvote the single mirror holding "b";
// a well-formed one must (tie, "a" first in byte order).
TEST(LocalStoreFiles, DamagedFilesAreIgnored) {
  struct Case {
    const char* what;
    bool accepted;
    std::string (*damage)(const std::string& good);
  };
  // An uppercase digest is accepted, but a file must have a body: the digest of an empty body is
  // correct for what follows it and is refused all the same. The case with a blank keeps the
  // prefix at 32 characters, so length alone cannot give it away.
  const Case cases[] = {
      {"intact", true, [](const std::string& g) { return g; }},
      {"uppercase digest", true,
       [](const std::string& g) {
         std::string s = g;
         for (size_t i = 0; i < 32; ++i) s[i] = static_cast<char>(toupper(s[i]));
         return s;
       }},
      {"wrong digest", false,
       [](const std::string& g) {
         std::string s = g;
         // Swaps in a digit that surely differs from the old one; writing a fixed '0' would leave
         // a digest that starts with '0' intact.
         s[0] = s[0] == '0' ? '1' : '0';
         return s;
       }},
      {"body changed", false,
       [](const std::string& g) {
         std::string s = g;
         // Index 40 lies 8 bytes into the body, past the digest, and the XOR with 1 changes one
         // bit for certain.
         s[40] = static_cast<char>(s[40] ^ 1);
         return s;
       }},
      {"truncated", false, [](const std::string& g) { return g.substr(0, g.size() - 1); }},
      {"exactly 32 bytes", false, [](const std::string& g) { return g.substr(0, 32); }},
      {"digest only of empty body", false, [](const std::string&) { return md5Hex(""); }},
      {"empty", false, [](const std::string&) { return std::string(); }},
      {"non-hexadecimal prefix", false,
       [](const std::string& g) {
         std::string s = g;
         s[5] = 'g';
         return s;
       }},
      {"prefix with blanks", false,
       [](const std::string& g) { return std::string(" ") + g.substr(0, 31) + g.substr(32); }},
  };
  for (int file = 0; file < 2; ++file) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in file " + std::to_string(file + 1));
      Rig rig;
      rig.setFileText(file, packageDoc("\"n\": \"a\""));
      rig.fs.setFile(rig.path(file), c.damage(rig.fs.file(rig.path(file))));
      rig.setMirror(0, "n", "b");
      EXPECT_EQ(rig.store->get("n"), c.accepted ? "a" : "b");
    }
  }
}

TEST(LocalStoreFiles, DocumentsThatAreNotObjectsAreIgnored) {
  const char* const texts[] = {
      "[\"a\"]",
      "\"a\"",
      "null",
      "",
      "{\"com.example.app\": {\"n\": \"a\"}} x",        // trailing text
      "{\"com.example.app\": {\"n\": \"a\"}} // note",  // comment
      "/* c */ {\"com.example.app\": {\"n\": \"a\"}}",
      "{\"com.example.app\": {\"n\": \"a\"}",  // unterminated
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Rig rig;
    // setFileText() adds a matching digest, so the refusal has to come from the document itself.
    // Both files get the text: if the ones holding "a" were accepted, "a" would beat the mirror's
    // "b" by two votes to one.
    rig.setFileText(0, text);
    rig.setFileText(1, text);
    rig.setMirror(1, "n", "b");
    EXPECT_EQ(rig.store->get("n"), "b");
  }
}

TEST(LocalStoreFiles, ValidDigestOverUndecipherableBodyIsIgnored) {
  Rig rig;
  const std::string body = "\x01\x02\x03\x04\x05\x06\x07\x08";  // length word far out of range
  // The digest matches the body, so the file passes that check and must be turned down at the
  // deciphering step.
  rig.fs.setFile(rig.path(0), md5Hex(body) + body);
  rig.setMirror(0, "n", "b");
  EXPECT_EQ(rig.store->get("n"), "b");
}

TEST(LocalStoreDataDir, FilesSkippedUntilKnownThenKept) {
  // The host knows no data directory yet, so the store has to work with the mirrors alone.
  Rig rig("");
  rig.setFileText(0, packageDoc("\"n\": \"a\""));  // at the path the store will use later
  rig.setFileText(1, packageDoc("\"n\": \"a\""));
  rig.setMirror(2, "n", "b");
  EXPECT_EQ(rig.store->get("n"), "b");
  EXPECT_EQ(rig.fs.counts().reads, 0);

  rig.store->put("m", "1");
  EXPECT_EQ(rig.fs.counts().reads, 0);
  EXPECT_EQ(rig.fs.counts().writes, 0);
  EXPECT_EQ(rig.fs.counts().mkdirs, 0);
  for (int mirror = 0; mirror < 3; ++mirror) EXPECT_EQ(rig.mirrorValue(mirror, "m"), "1");

  rig.host.setDataDir(kDataDir);
  rig.store->put("m", "2");
  // "n" was in the file before the store could reach it. It is still there because a put loads the
  // document and changes its own entry.
  EXPECT_EQ(rig.fileText(0), packageDoc("\"m\": \"2\", \"n\": \"a\""));

  rig.host.setDataDir("/elsewhere");  // the first non-empty directory stays
  rig.store->put("m", "3");
  EXPECT_EQ(rig.fileText(1), packageDoc("\"m\": \"3\", \"n\": \"a\""));
  // Still the two original files: nothing was created under "/elsewhere".
  EXPECT_EQ(rig.fs.fileCount(), 2u);
}

TEST(LocalStoreHost, NoJavaEnvironmentLeavesTheFiles) {
  Rig rig;
  rig.host.setNoEnvironment(true);
  rig.store->put("n", "v");
  EXPECT_EQ(rig.fileText(0), packageDoc("\"n\": \"v\""));
  EXPECT_TRUE(rig.host.mirror(0).empty());
  rig.restart();
  // With the mirrors out of reach, the files alone carry the value over the restart.
  EXPECT_EQ(rig.store->get("n"), "v");
}

TEST(LocalStoreHost, FailingMirrorsAreOutvoted) {
  Rig rig;
  rig.setFileText(0, packageDoc("\"n\": \"a\""));
  rig.setMirror(0, "n", "b");
  rig.setMirror(1, "n", "b");
  rig.setMirror(2, "n", "b");
  // Without these failures "b" would win by three votes to one.
  rig.host.failMirror(0, true);
  rig.host.failMirror(2, true);
  // Left: file 1 "a", mirror 2 "b": a tie, "a" first.
  EXPECT_EQ(rig.store->get("n"), "a");
  rig.store->put("n", "c");
  EXPECT_EQ(rig.mirrorValue(0, "n"), "b");  // missed the write
  EXPECT_EQ(rig.mirrorValue(1, "n"), "c");
}

TEST(LocalStoreHost, UndecodableMirrorTextsGiveNoCandidate) {
  Rig rig;
  const std::string key = mirrorKeyText(rig.mirrors[1], kPackage, "n");
  rig.host.setMirrorEntry(1, key, "not base64!");
  // As Base64 this decodes to "ABC", so the text is well formed and the refusal must come after
  // that step. The first mirror's "z" is then the single candidate.
  rig.host.setMirrorEntry(2, mirrorKeyText(rig.mirrors[2], kPackage, "n"), "QUJD");  // 3 bytes
  rig.setMirror(0, "n", "z");
  EXPECT_EQ(rig.store->get("n"), "z");
}

TEST(LocalStoreFiles, WriteFailureIsSilent) {
  Rig rig;
  rig.store->put("n", "old");
  // The failed put leaves the files at "old", but the mirrors and the cache still take "new".
  rig.fs.failWrites(true);
  rig.store->put("n", "new");
  EXPECT_EQ(rig.fileText(0), packageDoc("\"n\": \"old\""));
  EXPECT_EQ(rig.mirrorValue(0, "n"), "new");
  rig.fs.failReads(true);
  rig.restart();
  EXPECT_EQ(rig.store->get("n"), "new");  // the mirrors decide
}

TEST(LocalStoreThreads, ConcurrentPutsAndGets) {
  Rig rig;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&rig, t] {
      for (int i = 0; i < 25; ++i) {
        // Each name belongs to one thread, so its last value is known: name k gets the values k, k
        // + 5, up to k + 20, which is why the check after the restart expects 20 + k. The get of a
        // neighbour's name mixes reads in between.
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i % 5);
        rig.store->put(name, std::to_string(i));
        rig.store->get("t" + std::to_string((t + 1) % 4) + "-0");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  rig.restart();
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(rig.store->get("t" + std::to_string(t) + "-" + std::to_string(k)),
                std::to_string(20 + k));
    }
  }
}

// --- Group commit -------------------------------------------------------------

// Polls cond until it holds; false after a minute (the test then fails
// instead of hanging).
bool eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tried before the deadline is looked at, so one that already holds gives true
  // however slow the machine is. The steady clock keeps a change of the system time from moving
  // the deadline.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The write hook of a MemoryFileSystem: holds writes at a gate while it is
// closed, and fails chosen ones. Writes are numbered from 1 in the order
// they reach the hook.
class WriteGate {
 public:
  // Installs itself on fs; the gate starts closed for every write.
  explicit WriteGate(MemoryFileSystem& fs) : fs_(fs) {
    fs_.setWriteHook([this](const std::string& path) { return pass(path); });
  }
  ~WriteGate() {
    open();
    // The hook refers to this object, so it must come off before the members are destroyed.
    fs_.setWriteHook(nullptr);
  }
  void open() {
    MutexLock lock(mutex_);
    // Nothing sets the flag back, so an opened gate stays open for the rest of its life.
    closed_ = false;
    changed_.notify_all();
  }
  // Writes numbered from `number` on fail when they are for one of paths.
  void failFrom(int number, std::set<std::string> paths) {
    MutexLock lock(mutex_);
    // Both settings are read by pass() after its wait, so a change also reaches a write that is
    // already held.
    failFrom_ = number;
    failPaths_ = std::move(paths);
  }
  // Until `count` writes are held at the gate; false after a minute.
  bool awaitHeld(int count) {
    return eventually([&] {
      // The mutex is taken anew for each poll and released in between, since the writes being
      // awaited need it to enter pass().
      MutexLock lock(mutex_);
      return held_ == count;
    });
  }
  int writes() {
    MutexLock lock(mutex_);
    return writes_;
  }

 private:
  bool pass(const std::string& path) {
    // The number is taken on arrival, before the wait, so it tells the order in which writes came
    // and not the order in which they were let go. The wait gives up the mutex, which lets open()
    // and further writes in, and it sits in a loop because a condition variable may wake without a
    // cause. True lets the write proceed. It fails when both tests hold: for failFrom(3, {file
    // 1}), write 3 to file 1 fails and write 4 to file 2 passes.
    MutexLock lock(mutex_);
    const int number = ++writes_;
    ++held_;
    while (closed_) changed_.wait(mutex_);
    --held_;
    return number < failFrom_ || failPaths_.count(path) == 0;
  }

  MemoryFileSystem& fs_;
  Mutex mutex_;
  // The plain std::condition_variable accepts just a std::unique_lock<std::mutex>; the _any form
  // can wait on Mutex itself.
  std::condition_variable_any changed_;
  bool closed_ RISK_GUARDED_BY(mutex_) = true;
  int writes_ RISK_GUARDED_BY(mutex_) = 0;
  int held_ RISK_GUARDED_BY(mutex_) = 0;
  // About a billion, far more writes than a test makes, so nothing fails until failFrom() is
  // called.
  int failFrom_ RISK_GUARDED_BY(mutex_) = 1 << 30;
  std::set<std::string> failPaths_ RISK_GUARDED_BY(mutex_);
};

// A put on its own thread, with its result.
struct PutThread {
  // The lambda reads this->name and this->value because the parameters of the same names have been
  // moved from and end with the constructor. As it holds this, the object must stay where it is,
  // which is why HeldBatch keeps its puts behind unique_ptr.
  PutThread(LocalStore& store, std::string name, std::string value)
      : name(std::move(name)),
        value(std::move(value)),
        thread([this, &store] { stored = store.put(this->name, this->value); }) {}
  ~PutThread() {
    // HeldBatch::join() may have joined the thread already, and joining twice is an error.
    if (thread.joinable()) thread.join();
  }
  const std::string name;
  const std::string value;
  std::atomic<bool> stored{false};
  // Declared last on purpose: members are initialized in this order, so name, value and stored are
  // ready before the thread starts to use them.
  std::thread thread;
};

// A leader held at the gate inside its first write, with `count` puts queued
// behind it one at a time, so that their arrival order is known: put k of
// the queue (from 1) has name names(k) and value values(k).
struct HeldBatch {
  HeldBatch(Rig& rig, WriteGate& gate, int count, const std::function<std::string(int)>& names,
            const std::function<std::string(int)>& values) {
    puts.emplace_back(new PutThread(*rig.store, "leader", "L"));
    // Once the leader is inside its write, its batch is fixed, and the puts started below have to
    // wait for a later one.
    ok = gate.awaitHeld(1);
    for (int k = 1; ok && k <= count; ++k) {
      puts.emplace_back(new PutThread(*rig.store, names(k), values(k)));
      // The leader still counts as queued while its batch runs, so with k puts behind it the queue
      // holds k + 1. Waiting for that count before starting the next thread fixes the order of
      // arrival, which the scheduler would otherwise decide.
      ok = eventually([&] { return rig.store->stats().queued == static_cast<size_t>(k) + 1; });
    }
  }
  void join() {
    for (auto& put : puts) put->thread.join();
  }
  bool ok = false;
  std::vector<std::unique_ptr<PutThread>> puts;  // [0] is the leader
};

std::string numbered(const char* prefix, int k) { return prefix + std::to_string(k); }

TEST(LocalStoreBatch, QueuedPutsShareOneWriteOfEachFile) {
  constexpr int kQueued = 7;
  Rig rig;
  WriteGate gate(rig.fs);
  HeldBatch held(
      rig, gate, kQueued, [](int k) { return numbered("n", k); },
      [](int k) { return numbered("v", k); });
  ASSERT_TRUE(held.ok);
  // The gate has to open before the join, or the held leader and the puts behind it would never
  // finish.
  gate.open();
  held.join();

  // Eight puts, two batches (the leader alone, then the seven queued behind
  // it), two file writes each: fewer writes than puts.
  EXPECT_EQ(rig.fs.counts().writes, 4);
  EXPECT_LT(rig.fs.counts().writes, kQueued + 1);
  LocalStore::Stats stats = rig.store->stats();
  EXPECT_EQ(stats.batches, 2u);
  EXPECT_EQ(stats.batchedPuts, 8u);
  // The leader leaves the queue as well once its batch is done, so nothing remains.
  EXPECT_EQ(stats.queued, 0u);
  for (auto& put : held.puts) {
    SCOPED_TRACE(put->name);
    EXPECT_TRUE(put->stored);
    for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileEntry(file, put->name), put->value);
    for (int mirror = 0; mirror < 3; ++mirror)
      EXPECT_EQ(rig.mirrorValue(mirror, put->name), put->value);
  }
  // Every put makes its own three mirror calls, mirrors 1, 2, 3, put by put
  // in arrival order.
  std::vector<std::string> expected;
  for (auto& put : held.puts) {
    for (int mirror = 0; mirror < 3; ++mirror) {
      expected.push_back("put " + std::to_string(mirror) + " " +
                         mirrorKeyText(rig.mirrors[mirror], kPackage, put->name));
    }
  }
  EXPECT_EQ(rig.host.mirrorLog(), expected);
}

TEST(LocalStoreBatch, PutsOfOneNameApplyInArrivalOrder) {
  // An unfair queue applies them in another order and leaves another value.
  constexpr int kQueued = 6;
  Rig rig;
  WriteGate gate(rig.fs);
  HeldBatch held(
      rig, gate, kQueued, [](int) { return std::string("same"); },
      [](int k) { return numbered("v", k); });
  ASSERT_TRUE(held.ok);
  gate.open();
  held.join();
  // The values are v1 to v6 in order of arrival, so v6 must be what remains in the files, the
  // mirrors and the cache.
  const std::string last = numbered("v", kQueued);
  for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileEntry(file, "same"), last);
  for (int mirror = 0; mirror < 3; ++mirror) EXPECT_EQ(rig.mirrorValue(mirror, "same"), last);
  EXPECT_EQ(rig.store->get("same"), last);
  rig.restart();
  EXPECT_EQ(rig.store->get("same"), last);

  std::vector<std::string> mirror1Puts;
  for (const std::string& line : rig.host.mirrorLog()) {
    if (line.compare(0, 6, "put 0 ") == 0) mirror1Puts.push_back(line);
  }
  // Puts of one name with different values are not merged for the mirrors: the leader and the six
  // queued puts each reach the first mirror, 7 calls in all.
  EXPECT_EQ(mirror1Puts.size(), static_cast<size_t>(kQueued) + 1);
}

TEST(LocalStoreBatch, FullBatchesLeaveTheRestQueuedInArrivalOrder) {
  // Values so large that each batch holds a single put: the front is handed
  // on put by put, and the batches must follow the order of arrival.
  constexpr int kQueued = 5;
  // Two values of half the limit plus one byte exceed the limit together, so a batch has room for
  // one of them.
  constexpr size_t kBig = LocalStore::kMaxBatchBytes / 2 + 1;
  Rig rig;
  WriteGate gate(rig.fs);
  HeldBatch held(
      rig, gate, kQueued, [](int k) { return numbered("big", k); },
      [](int k) { return std::string(kBig, static_cast<char>('a' + k)); });
  ASSERT_TRUE(held.ok);
  gate.open();
  held.join();
  // The leader and five queued puts make six batches, and with two files each that gives 12
  // writes.
  EXPECT_EQ(rig.store->stats().batches, static_cast<uint64_t>(kQueued) + 1);
  EXPECT_EQ(rig.fs.counts().writes, 2 * (kQueued + 1));
  std::vector<std::string> order;
  for (const std::string& line : rig.host.mirrorLog()) {
    // Dropping the six characters of "put 0 " leaves the key text, which is compared with the
    // order of arrival.
    if (line.compare(0, 6, "put 0 ") == 0) order.push_back(line.substr(6));
  }
  std::vector<std::string> expected;
  for (auto& put : held.puts)
    expected.push_back(mirrorKeyText(rig.mirrors[0], kPackage, put->name));
  EXPECT_EQ(order, expected);
  for (auto& put : held.puts) EXPECT_EQ(rig.fileEntry(1, put->name), put->value);
}

TEST(LocalStoreBatch, BatchHoldsAtMostMaxBatchPuts) {
  // Three more than a batch may hold, so that a remainder is left over after a full one.
  const int queued = static_cast<int>(LocalStore::kMaxBatchPuts) + 3;
  Rig rig;
  WriteGate gate(rig.fs);
  HeldBatch held(
      rig, gate, queued, [](int k) { return numbered("n", k); },
      [](int k) { return numbered("v", k); });
  ASSERT_TRUE(held.ok);
  gate.open();
  held.join();
  // The leader alone, then kMaxBatchPuts, then the last three.
  EXPECT_EQ(rig.store->stats().batches, 3u);
  EXPECT_EQ(rig.store->stats().batchedPuts, static_cast<uint64_t>(queued) + 1);
  for (auto& put : held.puts) EXPECT_EQ(rig.fileEntry(0, put->name), put->value);
}

TEST(LocalStoreBatch, RepeatsInsideABatchWriteOnce) {
  Rig rig;
  WriteGate gate(rig.fs);
  // Queued behind the leader: x=1, x=1, y=2, x=1, x=3, x=3.
  const std::vector<std::pair<std::string, std::string>> queued = {
      {"x", "1"}, {"x", "1"}, {"y", "2"}, {"x", "1"}, {"x", "3"}, {"x", "3"}};
  HeldBatch held(
      rig, gate, static_cast<int>(queued.size()),
      [&](int k) { return queued[static_cast<size_t>(k - 1)].first; },
      [&](int k) { return queued[static_cast<size_t>(k - 1)].second; });
  ASSERT_TRUE(held.ok);
  gate.open();
  held.join();
  LocalStore::Stats stats = rig.store->stats();
  // A put is compared with the latest value of its own name, not with the put just before it. The
  // third x=1 comes after y=2 and is still skipped, while x=3 is a change. Skipped puts make no
  // mirror call either, hence 4 below.
  EXPECT_EQ(stats.batchedPuts, 4u);  // leader, x=1, y=2, x=3
  EXPECT_EQ(stats.skippedPuts, 3u);
  EXPECT_EQ(rig.host.mirrorCounts(0).puts, 4);
  // A skipped put reports the outcome of the value it repeats, so it counts as stored too.
  for (auto& put : held.puts) EXPECT_TRUE(put->stored) << put->name << "=" << put->value;
  EXPECT_EQ(rig.fileEntry(0, "x"), "3");
  EXPECT_EQ(rig.mirrorValue(2, "x"), "3");
}

TEST(LocalStoreBatch, FailedWriteFailsEveryPutOfItsBatch) {
  struct Case {
    const char* what;
    std::vector<int> failing;  // files whose write fails in the second batch
  };
  const Case cases[] = {
      {"file 1", {0}},
      {"file 2", {1}},
      {"both files", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    WriteGate gate(rig.fs);
    std::set<std::string> paths;
    for (int file : c.failing) paths.insert(rig.path(file));
    // Set before the leader starts, so that the numbering is in place for its writes. The second
    // batch makes writes 3 and 4, and the paths choose which of the two fail.
    gate.failFrom(3, paths);  // writes 1 and 2 are the leader's batch
    HeldBatch held(
        rig, gate, 4, [](int k) { return numbered("n", k); },
        [](int k) { return numbered("v", k); });
    ASSERT_TRUE(held.ok);
    gate.open();
    held.join();
    EXPECT_EQ(rig.store->stats().batches, 2u);
    EXPECT_TRUE(held.puts[0]->stored);
    for (size_t k = 1; k < held.puts.size(); ++k) {
      const PutThread& put = *held.puts[k];
      SCOPED_TRACE(put.name);
      // One failed file is enough to report the put as not stored, even when the other file took
      // it.
      EXPECT_FALSE(put.stored);
      for (int file : c.failing) EXPECT_EQ(rig.fileEntry(file, put.name), kAbsent);
      EXPECT_EQ(rig.mirrorValue(0, put.name), put.value);  // the mirrors still take it
      // The cache takes the new value in spite of the failure, so later gets return it while a
      // file still lacks it.
      EXPECT_EQ(rig.store->get(put.name), put.value);
      // Repeating the value writes nothing and still reports it unsaved.
      EXPECT_FALSE(rig.store->put(put.name, put.value));
    }
    // A failed write leaves the previous version of the file whole, so the first batch's entry is
    // still readable.
    for (int file : c.failing) EXPECT_EQ(rig.fileEntry(file, "leader"), "L");
    // Failed writes are counted as well, so 4 in all three cases shows that a failure on file 1
    // does not keep file 2 from being tried, and that the repeated puts above wrote nothing.
    EXPECT_EQ(rig.fs.counts().writes, 4);
    // The next change of the name is saved and reported so.
    gate.failFrom(1 << 30, {});
    EXPECT_TRUE(rig.store->put("n1", "again"));
    // The repeat writes nothing, but now reports the success of the last real write.
    EXPECT_TRUE(rig.store->put("n1", "again"));
    for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileEntry(file, "n1"), "again");
  }
}

TEST(LocalStoreBatch, UnknownDataDirectoryReportsNothingStored) {
  Rig rig("");
  // The mirrors take the value, but a put counts as stored through the files, and without a
  // directory there are none.
  EXPECT_FALSE(rig.store->put("n", "v"));
  EXPECT_EQ(rig.mirrorValue(0, "n"), "v");
  rig.host.setDataDir(kDataDir);
  // A different value is used because repeating "v" would be no change and would write no file.
  EXPECT_TRUE(rig.store->put("n", "w"));
}

TEST(LocalStoreBatch, GetDoesNotWaitForABatchAndSeesWholeFiles) {
  Rig rig;
  rig.store->put("a", "old");
  rig.store->put("b", "kept");
  rig.restart();  // nothing cached
  // Installed after the first two puts, which would otherwise be held at the gate.
  WriteGate gate(rig.fs);
  PutThread writer(*rig.store, "a", "new");
  ASSERT_TRUE(gate.awaitHeld(1));  // inside the write of file 1
  // A second store over the same places (another reader, empty cache).
  LocalStore other(rig.host, rig.fs);
  std::atomic<bool> done{false};
  std::string seenA, seenB, otherA;
  std::thread reader([&] {
    seenA = rig.store->get("a");
    seenB = rig.store->get("b");
    otherA = other.get("a");
    done = true;
  });
  // Checked while the gate is still closed: if a get waited for the batch, the reader could not
  // finish before the timeout. Opening the gate afterwards lets the joins return in that case too.
  const bool finished = eventually([&] { return done.load(); });
  gate.open();
  reader.join();
  writer.thread.join();
  EXPECT_TRUE(finished) << "a get waited for the batch";
  // The writer is stopped inside its first file write and has not reached the mirrors, so all five
  // places still hold the old value.
  EXPECT_EQ(seenA, "old");
  EXPECT_EQ(seenB, "kept");
  EXPECT_EQ(otherA, "old");
  // The put finished after the get cached "old": the put's value wins.
  EXPECT_EQ(rig.store->get("a"), "new");
}

TEST(LocalStoreThreads, ConcurrentPutsAllLandAndAreDurableOnReturn) {
  constexpr int kThreads = 16;
  constexpr int kPuts = 12;
  Rig rig;
  std::atomic<int> notDurable{0};
  std::atomic<int> notReported{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&rig, &notDurable, &notReported, t] {
      for (int i = 0; i < kPuts; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        const std::string value = "value of " + name;
        if (!rig.store->put(name, value)) ++notReported;
        // On "disk" in both files the moment the put returns.
        if (rig.fileEntry(0, name) != value || rig.fileEntry(1, name) != value) ++notDurable;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(notDurable, 0);
  EXPECT_EQ(notReported, 0);
  LocalStore::Stats stats = rig.store->stats();
  // The names all differ, so no put is skipped and all 192 (16 * 12) go through a batch. How many
  // batches there are depends on timing, so the writes are compared with the store's own count:
  // two per batch.
  EXPECT_EQ(stats.batchedPuts, static_cast<uint64_t>(kThreads * kPuts));
  EXPECT_EQ(rig.fs.counts().writes, static_cast<int>(2 * stats.batches));
  for (int mirror = 0; mirror < 3; ++mirror) {
    EXPECT_EQ(rig.host.mirrorCounts(mirror).puts, kThreads * kPuts);
    EXPECT_EQ(rig.host.mirror(mirror).size(), static_cast<size_t>(kThreads * kPuts));
  }
  rig.restart();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPuts; ++i) {
      const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(rig.store->get(name), "value of " + name);
    }
  }
}

TEST(LocalStoreThreads, GetsDuringBatchesSeeOldOrNewNeverATornDocument) {
  // Writers flip every name between "old" and "new", round after round,
  // until the reader and the file watcher have each looked several times
  // while they wrote. Anything else seen is a torn or lost entry.
  constexpr int kNames = 64;
  constexpr int kWriters = 8;
  constexpr int kLooks = 5;
  Rig rig;
  auto nameOf = [](int i) { return "n" + std::to_string(i); };
  auto valueOf = [](int round) { return std::string(round % 2 == 0 ? "old" : "new"); };
  for (int i = 0; i < kNames; ++i) rig.store->put(nameOf(i), valueOf(0));
  rig.restart();

  std::atomic<bool> writing{true};
  std::atomic<int> writersDone{0};
  std::atomic<int> wrongGets{0};
  std::atomic<int> tornFiles{0};
  std::atomic<int> readerLooks{0};
  std::atomic<int> fileLooks{0};
  // One slot per writer: each thread writes its own element, and the values are read after the
  // joins, so no lock is needed.
  std::vector<int> lastRound(kWriters, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      int round = 0;
      // Runs for at least two rounds, so that both values are written, and then until reader and
      // watcher have each looked five times. Those two loop until the last writer clears the flag,
      // so neither side ends too early.
      while (round < 2 || readerLooks < kLooks || fileLooks < kLooks) {
        ++round;
        // Writer w owns the names w, w + 8, w + 16 and so on. With a single writer per name, the
        // final value follows from that writer's last round.
        for (int i = w; i < kNames; i += kWriters) rig.store->put(nameOf(i), valueOf(round));
      }
      lastRound[static_cast<size_t>(w)] = round;
      // The increment is atomic, so exactly one writer sees the full count and ends the other two
      // loops.
      if (++writersDone == kWriters) writing = false;
    });
  }
  // The reader: a fresh store per look, so that every get reads the five
  // places, and the shared store.
  std::thread reader([&] {
    while (writing) {
      LocalStore fresh(rig.host, rig.fs);
      // Steps of 7 sample ten of the 64 names, from n0 to n63, which keeps a look short while its
      // gets read the files and mirrors.
      for (int i = 0; i < kNames; i += 7) {
        const std::string got = fresh.get(nameOf(i));
        if (got != "old" && got != "new") ++wrongGets;
      }
      const std::string got = rig.store->get(nameOf(kNames - 1));
      if (got != "old" && got != "new") ++wrongGets;
      ++readerLooks;
    }
  });
  // The watcher: every version of either file holds every name.
  std::thread watcher([&] {
    while (writing) {
      for (int file = 0; file < 2; ++file) {
        for (int i = 0; i < kNames; ++i) {
          // Reads the stored file directly, without vote or cache, so a single damaged version
          // cannot be hidden by the other four places.
          const std::string got = rig.fileEntry(file, nameOf(i));
          if (got != "old" && got != "new") ++tornFiles;
        }
      }
      ++fileLooks;
    }
  });
  for (std::thread& thread : threads) thread.join();
  reader.join();
  watcher.join();
  EXPECT_EQ(wrongGets, 0);
  EXPECT_EQ(tornFiles, 0);
  for (int i = 0; i < kNames; ++i) {
    // An even last round leaves "old" and an odd one "new"; i % kWriters finds the writer that
    // owned the name.
    const std::string last = valueOf(lastRound[static_cast<size_t>(i % kWriters)]);
    EXPECT_EQ(rig.store->get(nameOf(i)), last);
    for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileEntry(file, nameOf(i)), last);
  }
}

}  // namespace
}  // namespace risk
