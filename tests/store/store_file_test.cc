// The store-file loader on damaged and hostile bytes, and the real file
// system underneath the store: bounded reads, atomic replacement.
#include "store/store_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "platform/file_system.h"
#include "store/local_store.h"
#include "store_test_util.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

const char kPackage[] = "com.example.app";

// The same document is built on each call, so tests use one call as input and another as the
// expected value. The 100-byte value keeps the enciphered body far longer than the digest before
// it.
StoreDocument sampleDocument() {
  StoreDocument doc;
  JsonValue package(JsonKind::kObject);
  package.set("alpha", jsonString("1"));
  package.set("beta", jsonString(std::string(100, 'b')));
  doc[kPackage] = package;
  JsonValue other(JsonKind::kObject);
  other.set("x", jsonString("y"));
  doc["org.other"] = other;
  return doc;
}

TEST(StoreFileLoader, RoundTripsWithBothCiphers) {
  for (const StoreFile& file : storeFileTable()) {
    SCOPED_TRACE(file.relativePath);
    std::string bytes = encodeStoreDocument(sampleDocument(), file.cipher, file.key);
    // The layout is 32 hex characters of MD5, then the enciphered body, which is what the digest
    // covers. The test must stop on shorter output, because substr(32) throws when the string has
    // fewer than 32 bytes.
    ASSERT_GT(bytes.size(), 32u);
    EXPECT_EQ(bytes.substr(0, 32), md5Hex(bytes.substr(32)));
    StoreDocument doc;
    ASSERT_TRUE(loadStoreDocument(bytes, file.cipher, file.key, &doc));
    EXPECT_EQ(jsonDump(jsonObjectOf(doc)), jsonDump(jsonObjectOf(sampleDocument())));
  }
}

TEST(StoreFileLoader, EmptyDocumentIsAnEmptyObject) {
  for (const StoreFile& file : storeFileTable()) {
    std::string bytes = encodeStoreDocument(StoreDocument(), file.cipher, file.key);
    EXPECT_EQ(storeDecipher(file.cipher, file.key, bytes.substr(32)), "{}");
  }
}

TEST(StoreFileLoader, EveryTruncationIsRejected) {
  for (const StoreFile& file : storeFileTable()) {
    std::string bytes = encodeStoreDocument(sampleDocument(), file.cipher, file.key);
    // Cuts below 32 leave a partial digest, a cut at 32 leaves a full digest over no body, and
    // longer ones leave a body that no longer matches. The full length is left out because it
    // loads.
    for (size_t length = 0; length < bytes.size(); ++length) {
      StoreDocument doc;
      // Without an entry already in doc, the check for emptiness below would also pass if a failed
      // load left its output untouched.
      doc["stale"] = JsonValue(1);
      EXPECT_FALSE(loadStoreDocument(bytes.substr(0, length), file.cipher, file.key, &doc))
          << length;
      EXPECT_TRUE(doc.empty());
    }
  }
}

TEST(StoreFileLoader, RandomBytesNeverCrash) {
  std::mt19937 random(12345);
  const std::vector<StoreFile> files = storeFileTable();
  for (int round = 0; round < 3000; ++round) {
    std::string body(random() % 300, '\0');
    for (char& c : body) c = static_cast<char>(random());
    // Half of them carry a correct digest so the cipher and parser see them.
    std::string bytes = (round % 2 ? md5Hex(body) : std::string()) + body;
    // Even rounds, which have no digest, use the first file. Odd rounds alternate between the
    // first two: round 1 gives 0, round 3 gives 1 and round 5 gives 2 % 2 = 0.
    const StoreFile& file = files[round % 2 == 0 ? 0 : (round / 2) % 2];
    StoreDocument doc;
    if (!loadStoreDocument(bytes, file.cipher, file.key, &doc)) {
      EXPECT_TRUE(doc.empty());
    }
  }
}

TEST(StoreFileLoader, ParsedGarbageStaysContained) {
  // Well-enciphered texts that are JSON objects of the wrong shape load, and
  // the store then takes no candidate from them.
  const char* const texts[] = {
      "{}",
      "{\"com.example.app\": 1}",
      "{\"com.example.app\": {\"n\": [\"a\"]}}",
      "{\"com.example.app\": {\"n\": {\"deep\": \"a\"}}}",
      "{\"com.example.app\": {\"n\": null}}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    test::ScratchDir dir;
    test::FakeHostBridge host(kPackage, dir.path());
    ASSERT_EQ(mkdir((dir.path() + "/cache").c_str(), 0755), 0);
    const StoreFile file = storeFileTable()[0];
    std::string body = storeEncipher(file.cipher, file.key, text);
    ASSERT_TRUE(test::writeWholeFile(test::file1Path(dir.path()), md5Hex(body) + body));
    StoreDocument doc;
    // The loader accepts these texts, so the empty result of get below comes from the store
    // finding no string value for "n", not from a rejected file.
    EXPECT_TRUE(loadStoreDocument(md5Hex(body) + body, file.cipher, file.key, &doc));
    LocalStore store(host, realFileSystem());
    EXPECT_EQ(store.get("n"), "");
  }
}

// Records what the real file system hands back, to check the bound.
class RecordingFileSystem : public FileSystem {
 public:
  bool readFile(const std::string& path, size_t limit, std::string* out) override {
    bool ok = realFileSystem().readFile(path, limit, out);
    // Capacity is recorded as well as size, because a read could allocate far more than it
    // returns. Both are taken even when the read fails.
    maxSize = std::max(maxSize, out->size());
    maxCapacity = std::max(maxCapacity, out->capacity());
    ++reads;
    return ok;
  }
  bool writeFileAtomic(const std::string& path, const std::string& data) override {
    return realFileSystem().writeFileAtomic(path, data);
  }
  bool makeDirectory(const std::string& path, unsigned mode) override {
    return realFileSystem().makeDirectory(path, mode);
  }
  size_t maxSize = 0;
  size_t maxCapacity = 0;
  int reads = 0;
};

// A sparse file of the given size whose first bytes are prefix.
bool makeSparseFile(const std::string& path, const std::string& prefix, off_t size) {
  if (!test::writeWholeFile(path, prefix)) return false;
  // Growing a file with truncate leaves a hole that reads as zeros, so a size of many megabytes
  // needs hardly any disk space.
  return truncate(path.c_str(), size) == 0;
}

TEST(StoreHostileFiles, HugeFilesAreReadOnlyUpToTheBound) {
  test::ScratchDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/cache").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/databases").c_str(), 0755), 0);
  const std::vector<StoreFile> files = storeFileTable();
  // File 1: a valid store file holding "a", grown past the bound; file 2:
  // 40 MiB of zeros. Neither may count; the single mirror decides.
  std::string valid = encodeStoreDocument(sampleDocument(), files[0].cipher, files[0].key);
  ASSERT_TRUE(makeSparseFile(test::file1Path(dir.path()), valid, 40 << 20));
  ASSERT_TRUE(makeSparseFile(test::file2Path(dir.path()), "", 40 << 20));

  test::FakeHostBridge host(kPackage, dir.path());
  RecordingFileSystem fs;
  LocalStore store(host, fs);
  store.put("other", "x");  // loads, then replaces both huge files
  EXPECT_EQ(fs.reads, 2);
  EXPECT_EQ(fs.maxSize, kStoreReadLimit);
  // A string's capacity may be a little above its size, hence the 16 bytes of slack. A buffer
  // grown by doubling could end far past the bound.
  EXPECT_LE(fs.maxCapacity, kStoreReadLimit + 16);
  struct stat st;
  ASSERT_EQ(stat(test::file1Path(dir.path()).c_str(), &st), 0);
  // The put left a small new file in place of the 40 MiB one; writing over the start of the old
  // one would have kept its size.
  EXPECT_LT(st.st_size, 1024);
}

TEST(StoreHostileFiles, HugeFileLosesTheVote) {
  test::ScratchDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/cache").c_str(), 0755), 0);
  const StoreFile file = storeFileTable()[0];
  StoreDocument doc;
  JsonValue package(JsonKind::kObject);
  package.set("n", jsonString("a"));
  doc[kPackage] = package;
  ASSERT_TRUE(makeSparseFile(test::file1Path(dir.path()),
                             encodeStoreDocument(doc, file.cipher, file.key), (32 << 20) + 1));
  test::FakeHostBridge host(kPackage, "");
  {
    LocalStore mirrorsOnly(host, realFileSystem());  // no data directory: mirrors only
    mirrorsOnly.put("n", "b");
  }
  host.clearMirror(1);
  host.clearMirror(2);  // left: mirror 1 "b" against file 1 "a" (a tie "a" would win)
  host.setDataDir(dir.path());
  LocalStore store(host, realFileSystem());
  EXPECT_EQ(store.get("n"), "b");
}

TEST(RealFileSystem, ReadStopsAtTheLimit) {
  test::ScratchDir dir;
  const std::string path = dir.path() + "/f";
  std::string data(5000, '\0');
  // Since 7 is odd, the low byte of i * 7 takes 256 different values before it repeats, so a
  // stretch lost or shifted by less than that shows up. Zero bytes occur too, at 0, 256 and so on.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(test::writeWholeFile(path, data));
  std::string out = "stale";
  ASSERT_TRUE(realFileSystem().readFile(path, 1000, &out));
  EXPECT_EQ(out, data.substr(0, 1000));
  ASSERT_TRUE(realFileSystem().readFile(path, 1 << 20, &out));
  EXPECT_EQ(out, data);
  // A limit of 0 succeeds with an empty string. A missing file gives the same empty string, so
  // only the return value tells the two apart.
  ASSERT_TRUE(realFileSystem().readFile(path, 0, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(realFileSystem().readFile(dir.path() + "/missing", 100, &out));
  EXPECT_EQ(out, "");
}

// fileHolds answers exactly what a readFile with the same limit followed by
// a comparison would: on short, long, changed and missing files, at and
// around the limit, and across the boundaries of its read chunks.
TEST(RealFileSystem, FileHoldsAgreesWithReadingAndComparing) {
  test::ScratchDir dir;
  const std::string path = dir.path() + "/f";
  std::string big(200 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + (i >> 9));
  std::string bigLastChanged = big;
  bigLastChanged.back() = static_cast<char>(bigLastChanged.back() ^ 1);
  std::string bigChunkEdge = big;
  bigChunkEdge[64 * 1024] = static_cast<char>(bigChunkEdge[64 * 1024] ^ 1);
  struct Case {
    const char* name;
    bool exists;
    std::string content;
    size_t limit;
    std::string bytes;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"equal", true, "abcdef", 100, "abcdef", true},
      {"same size, one byte changed", true, "abcdXf", 100, "abcdef", false},
      {"file shorter", true, "abcde", 100, "abcdef", false},
      {"file longer", true, "abcdefg", 100, "abcdef", false},
      {"missing", false, "", 100, "", false},
      {"empty file, empty bytes", true, "", 100, "", true},
      {"file past the limit, bytes its first limit bytes", true, "abcdefgh", 6, "abcdef", true},
      {"bytes as long as the limit, file equal", true, "abcdef", 6, "abcdef", true},
      {"bytes longer than the limit", true, "abcdef", 5, "abcdef", false},
      {"large, equal", true, big, 1 << 20, big, true},
      {"large, last byte changed", true, bigLastChanged, 1 << 20, big, false},
      {"large, first byte of the second chunk changed", true, bigChunkEdge, 1 << 20, big, false},
      {"large, truncated at a chunk", true, big.substr(0, 128 * 1024), 1 << 20, big, false},
      {"large, bytes truncated at a chunk", true, big, 1 << 20, big.substr(0, 128 * 1024), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    if (c.exists) {
      ASSERT_TRUE(test::writeWholeFile(path, c.content));
    }
    std::string read;
    const bool readAndEqual = realFileSystem().readFile(path, c.limit, &read) && read == c.bytes;
    EXPECT_EQ(readAndEqual, c.holds) << "the case's own expectation is off";
    EXPECT_EQ(realFileSystem().fileHolds(path, c.limit, c.bytes), c.holds);
  }
}

TEST(RealFileSystem, AtomicWriteReplacesAndLeavesNothingBehind) {
  test::ScratchDir dir;
  const std::string path = dir.path() + "/f.db";
  ASSERT_TRUE(realFileSystem().writeFileAtomic(path, "first"));
  // The length 8 is given because the text holds a zero byte: 6 letters, the zero and "x". Without
  // it the string would end at "second".
  ASSERT_TRUE(realFileSystem().writeFileAtomic(path, std::string("second\0x", 8)));
  EXPECT_EQ(test::readWholeFile(path), std::string("second\0x", 8));
  EXPECT_EQ(test::listDirectory(dir.path()), std::vector<std::string>{"f.db"});
}

TEST(RealFileSystem, FailedAtomicWriteKeepsTheOldContent) {
  test::ScratchDir dir;
  // The target is a non-empty directory: the rename fails.
  const std::string target = dir.path() + "/busy";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_TRUE(test::writeWholeFile(target + "/inside", "old"));
  EXPECT_FALSE(realFileSystem().writeFileAtomic(target, "new"));
  EXPECT_EQ(test::readWholeFile(target + "/inside"), "old");
  std::vector<std::string> names = test::listDirectory(dir.path());
  // The failed write must have removed its own temporary file as well, or its name would be listed
  // here.
  EXPECT_EQ(names, std::vector<std::string>{"busy"});
  EXPECT_FALSE(realFileSystem().writeFileAtomic(dir.path() + "/no/such/dir/f", "x"));
  EXPECT_FALSE(realFileSystem().writeFileAtomic("", "x"));
}

// A writer killed before its rename leaves a temporary file; the next
// process's first write of the path removes those of dead writers only.
TEST(RealFileSystem, FirstWriteRemovesTemporariesOfDeadWriters) {
  test::ScratchDir dir;
  const pid_t dead = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers inherited from the test
  // process, which would otherwise happen twice.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  int status = 0;
  ASSERT_EQ(waitpid(dead, &status, 0), dead);  // reaped: the pid is gone

  const std::string path = dir.path() + "/store.db";
  // A temporary's name is a dot, the target's file name, ".tmp.", the writer's pid and a number.
  // The next three names each break the match in one way: a pid that still runs, another target,
  // and no pid at all.
  const std::string stale = dir.path() + "/.store.db.tmp." + std::to_string(dead) + ".3";
  const std::string live = dir.path() + "/.store.db.tmp." + std::to_string(getppid()) + ".1";
  const std::string unrelated = dir.path() + "/.other.db.tmp." + std::to_string(dead) + ".0";
  const std::string odd = dir.path() + "/.store.db.tmp.notapid";
  for (const std::string& p : {stale, live, unrelated, odd}) {
    ASSERT_TRUE(realFileSystem().writeFileAtomic(p, "left behind")) << p;
  }
  // The scratch directory is new, so this is the process's first write of path, the one that
  // clears old temporaries.
  ASSERT_TRUE(realFileSystem().writeFileAtomic(path, "new"));
  EXPECT_NE(access(stale.c_str(), F_OK), 0) << "a dead writer's temporary survived";
  EXPECT_EQ(access(live.c_str(), F_OK), 0);
  EXPECT_EQ(access(unrelated.c_str(), F_OK), 0);
  EXPECT_EQ(access(odd.c_str(), F_OK), 0);
  std::string content;
  ASSERT_TRUE(realFileSystem().readFile(path, 100, &content));
  EXPECT_EQ(content, "new");
}

TEST(RealFileSystem, StoreCreatesItsDirectoriesWithMode0755) {
  test::ScratchDir dir;
  test::FakeHostBridge host(kPackage, dir.path());
  LocalStore store(host, realFileSystem());
  // mkdir strips the bits set in the umask: under 077 the mode 0755 would become 0700. The mask
  // belongs to the whole process, so it is put back right after the put.
  mode_t mask = umask(022);
  store.put("n", "v");
  umask(mask);
  for (const char* sub : {"/cache", "/databases"}) {
    struct stat st;
    ASSERT_EQ(stat((dir.path() + sub).c_str(), &st), 0) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  EXPECT_FALSE(realFileSystem().makeDirectory(dir.path() + "/cache", 0755));  // exists
}

}  // namespace
}  // namespace risk
