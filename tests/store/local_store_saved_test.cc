// LocalStore's kept document: a put takes the document from memory only
// while a store file holds exactly the bytes this store last wrote there;
// every other content takes the full load. Each case is checked against a
// fresh store (which has nothing kept) making the same put over the same
// files: the bytes written must be the same. Also: the second thread of
// large documents writes the same bytes as the calling thread alone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "memory_file_system.h"
#include "platform/side_thread.h"
#include "store/local_store.h"
#include "store/store_file.h"
#include "store_test_util.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::FakeHostBridge;
using test::MemoryFileSystem;

const char kPackage[] = "com.example.app";
const char kDataDir[] = "/data/data/com.example.app";

// A MemoryFileSystem that counts what fileHolds answered.
class HoldsCountingFileSystem : public MemoryFileSystem {
 public:
  bool fileHolds(const std::string& path, size_t limit, const std::string& bytes) override {
    const bool holds = FileSystem::fileHolds(path, limit, bytes);
    MutexLock lock(countMutex_);
    ++(holds ? held_ : notHeld_);
    return holds;
  }
  int held() const {
    MutexLock lock(countMutex_);
    return held_;
  }
  int notHeld() const {
    MutexLock lock(countMutex_);
    return notHeld_;
  }
  void resetHolds() {
    MutexLock lock(countMutex_);
    held_ = notHeld_ = 0;
  }

 private:
  mutable Mutex countMutex_;
  int held_ RISK_GUARDED_BY(countMutex_) = 0;
  int notHeld_ RISK_GUARDED_BY(countMutex_) = 0;
};

std::string pathOf(int file) {
  return file == 0 ? test::file1Path(kDataDir) : test::file2Path(kDataDir);
}

// The bytes of a store file holding this document text.
std::string fileBytesOf(int file, const std::string& text) {
  const StoreFile f = storeFileTable()[static_cast<size_t>(file)];
  const std::string body = storeEncipher(f.cipher, f.key, text);
  return md5Hex(body) + body;
}

// The document text of a file's bytes ("<undecodable>" when they do not decode).
std::string textOf(int file, const std::string& bytes) {
  const StoreFile f = storeFileTable()[static_cast<size_t>(file)];
  std::string text;
  return decodeStoreText(bytes, f.cipher, f.key, &text) ? text : "<undecodable>";
}

struct Rig {
  Rig() : host(kPackage, kDataDir), store(new LocalStore(host, fs)) {}
  FakeHostBridge host;
  HoldsCountingFileSystem fs;
  std::unique_ptr<LocalStore> store;
};

// What a store with nothing kept writes to both files when it puts name =
// value over files holding these bytes (absent when not there).
std::vector<std::string> freshStorePut(const Rig& from, const std::string& name,
                                       const std::string& value) {
  Rig fresh;
  for (int file = 0; file < 2; ++file) {
    if (from.fs.hasFile(pathOf(file))) fresh.fs.setFile(pathOf(file), from.fs.file(pathOf(file)));
  }
  fresh.store->put(name, value);
  return {fresh.fs.file(pathOf(0)), fresh.fs.file(pathOf(1))};
}

std::vector<std::string> filesOf(const Rig& rig) {
  return {rig.fs.file(pathOf(0)), rig.fs.file(pathOf(1))};
}

TEST(LocalStoreSavedDocument, FileHoldingTheSavedBytesIsNotLoadedAgain) {
  Rig rig;
  rig.store->put("a", "1");
  rig.store->put("b", "2");
  EXPECT_EQ(rig.fs.held(), 2) << "the second put should find both files as it left them";
  const std::vector<std::string> expected = freshStorePut(rig, "c", "3");
  rig.fs.resetHolds();
  rig.store->put("c", "3");
  EXPECT_EQ(rig.fs.held(), 2);
  EXPECT_EQ(rig.fs.notHeld(), 0);
  EXPECT_EQ(filesOf(rig), expected);
  EXPECT_EQ(textOf(0, rig.fs.file(pathOf(0))),
            std::string("{\"") + kPackage + "\": {\"a\": \"1\", \"b\": \"2\", \"c\": \"3\"}}");
}

// Ways another process (or the disk) can leave a store file after this
// store wrote it.
struct ChangeCase {
  const char* name;
  std::function<void(MemoryFileSystem& fs, const std::string& path, int file)> change;
};

std::string pkgText(const std::string& members) {
  return std::string("{\"") + kPackage + "\": {" + members + "}}";
}

const ChangeCase kChanges[] = {
    // Same length as what the store wrote ({a: 1, b: 2}): a valid document
    // of another writer whose values differ.
    {"rewritten by another writer, same size",
     [](MemoryFileSystem& fs, const std::string& path, int file) {
       fs.setFile(path, fileBytesOf(file, pkgText("\"a\": \"7\", \"b\": \"8\"")));
     }},
    {"rewritten by another writer with another package",
     [](MemoryFileSystem& fs, const std::string& path, int file) {
       fs.setFile(path, fileBytesOf(file, "{\"org.other\": {\"x\": \"y\"}}"));
     }},
    {"one byte of the body changed",
     [](MemoryFileSystem& fs, const std::string& path, int) {
       std::string bytes = fs.file(path);
       bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
       fs.setFile(path, bytes);
     }},
    {"one digit of the digest changed",
     [](MemoryFileSystem& fs, const std::string& path, int) {
       std::string bytes = fs.file(path);
       bytes[0] = bytes[0] == '0' ? '1' : '0';
       fs.setFile(path, bytes);
     }},
    {"truncated by one byte",
     [](MemoryFileSystem& fs, const std::string& path, int) {
       std::string bytes = fs.file(path);
       bytes.pop_back();
       fs.setFile(path, bytes);
     }},
    {"one byte appended", [](MemoryFileSystem& fs, const std::string& path,
                             int) { fs.setFile(path, fs.file(path) + "x"); }},
    {"emptied", [](MemoryFileSystem& fs, const std::string& path, int) { fs.setFile(path, ""); }},
    {"removed", [](MemoryFileSystem& fs, const std::string& path, int) { fs.removeFile(path); }},
};

TEST(LocalStoreSavedDocument, ChangedFileIsLoadedInFull) {
  for (const ChangeCase& c : kChanges) {
    for (int file = 0; file < 2; ++file) {
      SCOPED_TRACE(std::string(c.name) + ", file " + std::to_string(file + 1));
      Rig rig;
      rig.store->put("a", "1");
      rig.store->put("b", "2");
      const std::string before = rig.fs.file(pathOf(file));
      c.change(rig.fs, pathOf(file), file);
      ASSERT_TRUE(!rig.fs.hasFile(pathOf(file)) || rig.fs.file(pathOf(file)) != before)
          << "the case must change the file";
      const std::vector<std::string> expected = freshStorePut(rig, "c", "3");
      rig.fs.resetHolds();
      rig.store->put("c", "3");
      EXPECT_EQ(rig.fs.notHeld(), 1) << "the changed file must not count as held";
      EXPECT_EQ(rig.fs.held(), 1) << "the other file is as the store left it";
      EXPECT_EQ(textOf(file, rig.fs.file(pathOf(file))), textOf(file, expected[file]));
      EXPECT_EQ(filesOf(rig), expected);
      // What the store wrote now is what it keeps: the next put finds it.
      rig.fs.resetHolds();
      rig.store->put("d", "4");
      EXPECT_EQ(rig.fs.held(), 2);
    }
  }
}

TEST(LocalStoreSavedDocument, UnreadableFilesDropWhatWasKept) {
  Rig rig;
  rig.store->put("a", "1");
  rig.fs.failReads(true);
  rig.store->put("b", "2");  // both files load empty: they now hold b alone
  rig.fs.failReads(false);
  EXPECT_EQ(textOf(0, rig.fs.file(pathOf(0))), pkgText("\"b\": \"2\""));
  const std::vector<std::string> expected = freshStorePut(rig, "c", "3");
  rig.store->put("c", "3");
  EXPECT_EQ(filesOf(rig), expected);
  EXPECT_EQ(textOf(1, rig.fs.file(pathOf(1))), pkgText("\"b\": \"2\", \"c\": \"3\""));
}

// A failed write leaves the old bytes in place while the kept document
// already has the put's entry: it must not be used against those bytes.
TEST(LocalStoreSavedDocument, FailedWriteDropsWhatWasKept) {
  Rig rig;
  rig.store->put("a", "1");
  rig.fs.failWrites(true);
  rig.store->put("b", "2");
  rig.fs.failWrites(false);
  const std::vector<std::string> expected = freshStorePut(rig, "c", "3");
  rig.fs.resetHolds();
  rig.store->put("c", "3");
  EXPECT_EQ(rig.fs.held(), 0);
  EXPECT_EQ(filesOf(rig), expected);
  EXPECT_EQ(textOf(0, rig.fs.file(pathOf(0))), pkgText("\"a\": \"1\", \"c\": \"3\""));
}

// A document with other kinds of value than objects and strings is not
// kept: "-0.0" is read as a negative zero, written as "-0", which reads
// back as the integer 0, written "0". Only the full load gives that.
TEST(LocalStoreSavedDocument, DocumentsWithOtherKindsAreNotKept) {
  Rig rig;
  for (int file = 0; file < 2; ++file) {
    rig.fs.setFile(pathOf(file),
                   fileBytesOf(file, "{\"org.other\": {\"n\": -0.0, \"t\": [true]}}"));
  }
  rig.store->put("a", "1");
  const std::vector<std::string> expected = freshStorePut(rig, "b", "2");
  rig.fs.resetHolds();
  rig.store->put("b", "2");
  EXPECT_EQ(rig.fs.held(), 0) << "nothing should have been kept";
  EXPECT_EQ(filesOf(rig), expected);
}

// Names and values whose text needs every escape come back from the text
// exactly, so a kept document gives the same bytes as the full load.
TEST(LocalStoreSavedDocument, EscapedBytesKeptExactly) {
  Rig rig;
  const std::string name("n\0\xff\"\\ \xe2\x80\xa8\x1f", 10);
  const std::string value("v\0\n\t\"\\\x01\xc0\x80\xed\xa0\x80\xe2\x80\xa9\x7f", 17);
  rig.store->put(name, value);
  rig.store->put(value, name);
  const std::vector<std::string> expected = freshStorePut(rig, "c", "3");
  rig.fs.resetHolds();
  rig.store->put("c", "3");
  EXPECT_EQ(rig.fs.held(), 2);
  EXPECT_EQ(filesOf(rig), expected);
}

// A document past the size at which the last file's work moves to a second
// thread: the same bytes with and without that thread, and the bytes of
// encoding the expected document directly.
TEST(LocalStoreSavedDocument, SecondThreadWritesTheSameBytes) {
  StoreDocument doc;
  JsonValue& bloat = doc["org.bloat"];
  bloat = JsonValue(JsonKind::kObject);
  for (size_t i = 0, bytes = 0; bytes < 2 * LocalStore::kSideThreadBytes; ++i) {
    std::string name = "entry" + std::to_string(i);
    bytes += name.size() + 60;
    bloat.set(std::move(name), jsonString(std::string(48, static_cast<char>('a' + i % 26))));
  }
  const std::string text = storeDocumentText(doc);
  std::vector<std::vector<std::string>> results;
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "one thread" : "two threads");
    refuseSideThreadsForTesting(refuse);
    Rig rig;
    for (int file = 0; file < 2; ++file) rig.fs.setFile(pathOf(file), fileBytesOf(file, text));
    rig.store->put("a", "1");  // loads in full
    rig.store->put("b", "2");  // from what was kept
    rig.store->put("a", "");   // and once more, removing an entry
    results.push_back(filesOf(rig));
  }
  refuseSideThreadsForTesting(false);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0] == results[1]) << "the two ways wrote different bytes";
  StoreDocument expected = doc;
  setStoreEntry(&expected, kPackage, "b", "2");
  for (int file = 0; file < 2; ++file) {
    const StoreFile f = storeFileTable()[static_cast<size_t>(file)];
    EXPECT_TRUE(results[0][file] == encodeStoreDocument(expected, f.cipher, f.key))
        << "file " << file + 1 << " does not hold the expected document";
  }
}

}  // namespace
}  // namespace risk
