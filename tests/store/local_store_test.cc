// LocalStore over an in-memory file system and a fake host: the vote, the
// cache, the load/modify/save of both files, the mirrors, and the failure
// paths.
#include "store/local_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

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
const char kAbsent[] = "<absent>";

// A store with its fakes, and direct access to the five places.
struct Rig {
  explicit Rig(const std::string& dataDir = kDataDir)
      : host(kPackage, dataDir), store(new LocalStore(host, fs)) {}

  // A store with an empty cache over the same files and mirrors.
  void restart() { store.reset(new LocalStore(host, fs)); }

  std::string path(int file) const {
    return file == 0 ? test::file1Path(kDataDir) : test::file2Path(kDataDir);
  }
  // Writes file `file` holding exactly this document text.
  void setFileText(int file, const std::string& text) {
    std::string body = storeEncipher(files[file].cipher, files[file].key, text);
    fs.setFile(path(file), md5Hex(body) + body);
  }
  // The document text of a file, or kAbsent when it does not load.
  std::string fileText(int file) const {
    std::string bytes = fs.file(path(file));
    StoreDocument doc;
    if (!loadStoreDocument(bytes, files[file].cipher, files[file].key, &doc)) return kAbsent;
    return storeDecipher(files[file].cipher, files[file].key, bytes.substr(32));
  }
  void setMirror(int mirror, const std::string& name, const std::string& value) {
    const HostMirror& m = mirrors[mirror];
    host.setMirrorEntry(mirror, mirrorKeyText(m, kPackage, name), mirrorValueText(m, value));
  }
  // The value a mirror holds for name, or kAbsent.
  std::string mirrorValue(int mirror, const std::string& name) const {
    FakeHostBridge::MirrorMap map = host.mirror(mirror);
    auto found = map.find(mirrorKeyText(mirrors[mirror], kPackage, name));
    return found == map.end() ? kAbsent : mirrorValueOf(mirrors[mirror], found->second);
  }
  void resetCounts() {
    fs.resetCounts();
    host.resetCounts();
  }
  bool untouched() const {
    MemoryFileSystem::Counts c = fs.counts();
    return c.reads == 0 && c.writes == 0 && c.mkdirs == 0 && host.mirrorCallsTotal() == 0;
  }

  FakeHostBridge host;
  MemoryFileSystem fs;
  std::unique_ptr<LocalStore> store;
  const std::vector<StoreFile> files = storeFileTable();
  const std::vector<HostMirror> mirrors = hostMirrorTable();
};

std::string packageDoc(const std::string& members) {
  return std::string("{\"") + kPackage + "\": {" + members + "}}";
}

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
      if (!c.sources[file].empty()) rig.setFileText(file, packageDoc("\"n\": \"" + c.sources[file] + "\""));
    }
    for (int mirror = 0; mirror < 3; ++mirror) {
      if (!c.sources[2 + mirror].empty()) rig.setMirror(mirror, "n", c.sources[2 + mirror]);
    }
    EXPECT_EQ(rig.store->get("n"), c.expected);
  }
}

TEST(LocalStoreVote, EmptyEntriesDoNotVote) {
  Rig rig;
  rig.setFileText(0, packageDoc("\"n\": \"\""));
  rig.setFileText(1, packageDoc("\"n\": \"\""));
  rig.setMirror(2, "n", "only");
  EXPECT_EQ(rig.store->get("n"), "only");
}

TEST(LocalStoreVote, EmptyResultIsCached) {
  Rig rig;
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
  EXPECT_EQ(rig.fs.readLimits(), (std::vector<size_t>{33554432, 33554432}));
  std::vector<std::string> log = rig.host.mirrorLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].substr(0, 6), "get 1 ");
  EXPECT_EQ(log[1].substr(0, 6), "get 2 ");
  EXPECT_EQ(log[2].substr(0, 6), "get 0 ");
  EXPECT_EQ(rig.fs.counts().writes, 0);
}

TEST(LocalStoreGet, CachedValueTouchesNoFileAndNoMirror) {
  Rig rig;
  rig.setMirror(0, "read", "r");
  EXPECT_EQ(rig.store->get("read"), "r");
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
  rig.store->put("n", "v");
  EXPECT_TRUE(rig.untouched());
}

TEST(LocalStorePut, CreatesEachDirectoryThenReplacesEachFile) {
  Rig rig;
  rig.store->put("n", "v");
  const std::string dir = kDataDir;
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
    EXPECT_EQ(rig.fileText(file), packageDoc("\"alpha\": \"1\", \"beta\": \"2\"")) << file;
  }
  for (int mirror = 0; mirror < 3; ++mirror) {
    EXPECT_EQ(rig.mirrorValue(mirror, "alpha"), "1") << mirror;
    EXPECT_EQ(rig.mirrorValue(mirror, "beta"), "2") << mirror;
    EXPECT_EQ(rig.host.mirror(mirror).size(), 2u);
  }
  rig.restart();
  EXPECT_EQ(rig.store->get("alpha"), "1");
  EXPECT_EQ(rig.store->get("beta"), "2");
}

TEST(LocalStorePut, OtherPackagesSurvive) {
  Rig rig;
  const std::string before = std::string("{\"") + kPackage +
                             "\": {\"old\": \"o\"}, \"org.other\": {\"x\": \"9\"}}";
  rig.setFileText(0, before);
  rig.setFileText(1, before);
  rig.store->put("new", "n");
  const std::string after = std::string("{\"") + kPackage +
                            "\": {\"new\": \"n\", \"old\": \"o\"}, \"org.other\": {\"x\": \"9\"}}";
  EXPECT_EQ(rig.fileText(0), after);
  EXPECT_EQ(rig.fileText(1), after);
}

TEST(LocalStorePut, EmptyValueRemovesEverywhereAndDropsEmptyPackage) {
  Rig rig;
  rig.store->put("alpha", "1");
  rig.store->put("beta", "2");
  rig.store->put("alpha", "");
  for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileText(file), packageDoc("\"beta\": \"2\""));
  for (int mirror = 0; mirror < 3; ++mirror) {
    EXPECT_EQ(rig.mirrorValue(mirror, "alpha"), kAbsent);
    EXPECT_EQ(rig.mirrorValue(mirror, "beta"), "2");
    EXPECT_EQ(rig.host.mirrorCounts(mirror).removes, 1);
  }
  rig.store->put("beta", "");
  for (int file = 0; file < 2; ++file) EXPECT_EQ(rig.fileText(file), "{}");
  for (int mirror = 0; mirror < 3; ++mirror) EXPECT_TRUE(rig.host.mirror(mirror).empty());
  EXPECT_EQ(rig.store->get("alpha"), "");
  rig.restart();
  EXPECT_EQ(rig.store->get("alpha"), "");
  EXPECT_EQ(rig.store->get("beta"), "");
}

TEST(LocalStorePut, EmptyValueKeepsOtherPackages) {
  Rig rig;
  rig.setFileText(0, std::string("{\"") + kPackage + "\": {\"n\": \"v\"}, \"org.other\": {\"x\": \"9\"}}");
  rig.store->put("n", "");
  EXPECT_EQ(rig.fileText(0), "{\"org.other\": {\"x\": \"9\"}}");
  EXPECT_EQ(rig.fileText(1), "{}");
}

TEST(LocalStorePut, MalformedPackageMemberIsReplaced) {
  Rig rig;
  rig.setFileText(0, std::string("{\"") + kPackage + "\": \"junk\", \"org.other\": [1]}");
  rig.setFileText(1, std::string("{\"") + kPackage + "\": {\"n\": 5, \"m\": \"kept\"}}");
  EXPECT_EQ(rig.store->get("n"), "");  // neither a string member nor an object
  rig.store->put("n", "v");
  EXPECT_EQ(rig.fileText(0), std::string("{\"") + kPackage + "\": {\"n\": \"v\"}, \"org.other\": [1]}");
  EXPECT_EQ(rig.fileText(1), packageDoc("\"m\": \"kept\", \"n\": \"v\""));
}

TEST(LocalStorePut, UnreadableFileIsRewrittenWithTheNewEntryOnly) {
  Rig rig;
  rig.fs.setFile(rig.path(0), std::string(40, 'x'));
  rig.store->put("n", "v");
  EXPECT_EQ(rig.fileText(0), packageDoc("\"n\": \"v\""));
}

TEST(LocalStorePut, BytesSurviveInNamesAndValues) {
  Rig rig;
  const std::string name("n\0\xff\"\\ \xe2\x80\xa8", 9);
  const std::string value("v\0\n\t\"\\\x01\xc0\x80\xed\xa0\x80", 12);
  rig.store->put(name, value);
  rig.host.clearMirror(0);  // the files alone must carry it
  rig.host.clearMirror(1);
  rig.host.clearMirror(2);
  rig.restart();
  EXPECT_EQ(rig.store->get(name), value);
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
         s[0] = s[0] == '0' ? '1' : '0';
         return s;
       }},
      {"body changed", false,
       [](const std::string& g) {
         std::string s = g;
         s[40] = static_cast<char>(s[40] ^ 1);
         return s;
       }},
      {"truncated", false, [](const std::string& g) { return g.substr(0, g.size() - 1); }},
      {"exactly 32 bytes", false, [](const std::string& g) { return g.substr(0, 32); }},
      {"digest only of empty body", false,
       [](const std::string&) { return md5Hex(""); }},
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
      "[\"a\"]", "\"a\"", "null", "",
      "{\"com.example.app\": {\"n\": \"a\"}} x",          // trailing text
      "{\"com.example.app\": {\"n\": \"a\"}} // note",   // comment
      "/* c */ {\"com.example.app\": {\"n\": \"a\"}}",
      "{\"com.example.app\": {\"n\": \"a\"}",            // unterminated
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Rig rig;
    rig.setFileText(0, text);
    rig.setFileText(1, text);
    rig.setMirror(1, "n", "b");
    EXPECT_EQ(rig.store->get("n"), "b");
  }
}

TEST(LocalStoreFiles, ValidDigestOverUndecipherableBodyIsIgnored) {
  Rig rig;
  const std::string body = "\x01\x02\x03\x04\x05\x06\x07\x08";  // length word far out of range
  rig.fs.setFile(rig.path(0), md5Hex(body) + body);
  rig.setMirror(0, "n", "b");
  EXPECT_EQ(rig.store->get("n"), "b");
}

TEST(LocalStoreDataDir, FilesSkippedUntilKnownThenKept) {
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
  EXPECT_EQ(rig.fileText(0), packageDoc("\"m\": \"2\", \"n\": \"a\""));

  rig.host.setDataDir("/elsewhere");  // the first non-empty directory stays
  rig.store->put("m", "3");
  EXPECT_EQ(rig.fileText(1), packageDoc("\"m\": \"3\", \"n\": \"a\""));
  EXPECT_EQ(rig.fs.fileCount(), 2u);
}

TEST(LocalStoreHost, NoJavaEnvironmentLeavesTheFiles) {
  Rig rig;
  rig.host.setNoEnvironment(true);
  rig.store->put("n", "v");
  EXPECT_EQ(rig.fileText(0), packageDoc("\"n\": \"v\""));
  EXPECT_TRUE(rig.host.mirror(0).empty());
  rig.restart();
  EXPECT_EQ(rig.store->get("n"), "v");
}

TEST(LocalStoreHost, FailingMirrorsAreOutvoted) {
  Rig rig;
  rig.setFileText(0, packageDoc("\"n\": \"a\""));
  rig.setMirror(0, "n", "b");
  rig.setMirror(1, "n", "b");
  rig.setMirror(2, "n", "b");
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
  rig.host.setMirrorEntry(2, mirrorKeyText(rig.mirrors[2], kPackage, "n"), "QUJD");  // 3 bytes
  rig.setMirror(0, "n", "z");
  EXPECT_EQ(rig.store->get("n"), "z");
}

TEST(LocalStoreFiles, WriteFailureIsSilent) {
  Rig rig;
  rig.store->put("n", "old");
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
      EXPECT_EQ(rig.store->get("t" + std::to_string(t) + "-" + std::to_string(k)), std::to_string(20 + k));
    }
  }
}

}  // namespace
}  // namespace risk
