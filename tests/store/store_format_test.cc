// The bytes of the store files and of the mirror texts, checked against an
// independent implementation of the formats (store_codec.py, written from
// the published algorithms), in both directions; and a value written by one
// process read back by a fresh one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "risk_config.h"
#include "store/local_store.h"
#include "store_test_util.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::CodecRequest;
using test::CodecResult;
using test::FakeHostBridge;

const char kPackage[] = "com.example.app";
const char* const kNameKeys[] = {RISK_MIRROR1_NAME_KEY, RISK_MIRROR2_NAME_KEY,
                                 RISK_MIRROR3_NAME_KEY};
const char* const kValueKeys[] = {RISK_MIRROR1_VALUE_KEY, RISK_MIRROR2_VALUE_KEY,
                                  RISK_MIRROR3_VALUE_KEY};

// A failed result carries the codec's error text in value, so value must not be used as data
// unless ok is true.
std::string describe(const CodecResult& r) { return r.ok ? "ok" : "codec: " + r.value; }

TEST(StoreFormat, BuildKeysAreTheDefaultTexts) {
  // Files written by other builds must stay readable: the defaults are fixed.
  EXPECT_STREQ(RISK_STORE_FILE1_KEY, "Qm4TzWe8RpLa2VnYc7HsKd3XgJb6FuNo");
  EXPECT_STREQ(RISK_STORE_FILE2_KEY, "Wq7nPz3Lk9RtVb2Xc5Hm8Jd4Fs6Gy1Ne0TaQ=");
  EXPECT_EQ(std::string(RISK_STORE_FILE2_KEY).size(), 37u);
}

TEST(StoreFormat, WrittenFilesAndMirrorsDecodeIndependently) {
  test::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  FakeHostBridge host(kPackage, dir.path());
  LocalStore store(host, realFileSystem());
  // Covers a quote, a backslash, a newline, U+2028, a control byte, a two-byte character and C0
  // 80, the modified UTF-8 form of zero. The space after \xa8 is needed: a "c" right behind it
  // would be read as another hex digit.
  const std::string tricky = "q\" b\\ n\n l\xe2\x80\xa8 c\x01 u\xc3\xa9 m\xc0\x80";
  store.put("alpha", "1");
  store.put("beta", tricky);
  store.put("gamma", "g");
  // Putting an empty value removes the name, so gamma must appear neither in the files nor in the
  // mirrors checked below.
  store.put("gamma", "");

  const std::string expectedText = std::string("{\"") + kPackage +
                                   "\": {\"alpha\": \"1\", \"beta\": \"q\\\" b\\\\ n\\n l\\u2028 "
                                   "c\\u0001 u\xc3\xa9 m\xc0\x80\"}}";

  std::vector<CodecRequest> requests = {
      {"selftest", {}},
      {"decode-file", {test::file1Path(dir.path()), "xxtea", RISK_STORE_FILE1_KEY}},
      {"decode-file", {test::file2Path(dir.path()), "rc4", RISK_STORE_FILE2_KEY}},
  };
  const std::vector<std::pair<std::string, std::string>> entries = {{"alpha", "1"},
                                                                    {"beta", tricky}};
  // Results are read by position: 0 to 2 are the requests above, then each mirror has four, the
  // key and value of alpha and then of beta. Mirror 0 is at 3 to 6, mirror 1 at 7 to 10. The loop
  // that reads them must use the same order.
  for (int m = 0; m < 3; ++m) {
    for (const auto& entry : entries) {
      requests.push_back({"mirror-key", {kNameKeys[m], kPackage, entry.first}});
      requests.push_back({"mirror-value", {kValueKeys[m], entry.second}});
    }
  }
  std::vector<CodecResult> results = test::runCodec(requests);
  ASSERT_TRUE(results[0].ok) << describe(results[0]);
  ASSERT_TRUE(results[1].ok) << describe(results[1]);
  ASSERT_TRUE(results[2].ok) << describe(results[2]);
  EXPECT_EQ(results[1].value, expectedText);
  EXPECT_EQ(results[2].value, expectedText);

  size_t next = 3;
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE("mirror " + std::to_string(m + 1));
    FakeHostBridge::MirrorMap expected;
    for (size_t e = 0; e < entries.size(); ++e) {
      const CodecResult& key = results[next++];
      const CodecResult& value = results[next++];
      ASSERT_TRUE(key.ok && value.ok) << describe(key) << describe(value);
      expected[key.value] = value.value;
    }
    EXPECT_EQ(host.mirror(m), expected);
  }

  // Nothing but the two files is left behind (no temporary files).
  EXPECT_EQ(test::listDirectory(dir.path() + "/cache"),
            std::vector<std::string>{".cache_tmpXX.db"});
  EXPECT_EQ(test::listDirectory(dir.path() + "/databases"),
            std::vector<std::string>{".android.db"});
}

TEST(StoreFormat, MirrorValuesDecodeIndependently) {
  FakeHostBridge host(kPackage, "");
  LocalStore store(host, realFileSystem());
  const std::string values[] = {"x", "abc", "abcd", "abcde", std::string(1000, 'z')};
  std::vector<CodecRequest> requests;
  for (const std::string& value : values) {
    store.put("n", value);
    for (int m = 0; m < 3; ++m) {
      FakeHostBridge::MirrorMap map = host.mirror(m);
      // Each put replaces the value under one name, so one entry is expected. The check also
      // guards begin(), which may be dereferenced only if the map is not empty.
      ASSERT_EQ(map.size(), 1u);
      requests.push_back({"mirror-decode", {kValueKeys[m], map.begin()->second}});
    }
  }
  std::vector<CodecResult> results = test::runCodec(requests);
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].ok) << describe(results[i]);
    // Three requests were made for each value, one per mirror: result 7 belongs to values[7 / 3],
    // which is values[2], "abcd".
    EXPECT_EQ(results[i].value, values[i / 3]);
  }
}

TEST(StoreFormat, IndependentlyWrittenPlacesAreRead) {
  test::ScratchDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/cache").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/databases").c_str(), 0755), 0);
  // The other package has the same name "n" with another value, so reading the wrong package would
  // return "no".
  const std::string doc = std::string("{\"") + kPackage +
                          "\": {\"n\": \"from files\\u2028\"}, \"org.other\": {\"n\": \"no\"}}";
  std::vector<CodecRequest> requests = {
      {"encode-file", {test::file1Path(dir.path()), "xxtea", RISK_STORE_FILE1_KEY, doc}},
      {"encode-file", {test::file2Path(dir.path()), "rc4", RISK_STORE_FILE2_KEY, doc}},
  };
  for (int m = 0; m < 3; ++m) {
    requests.push_back({"mirror-key", {kNameKeys[m], kPackage, "k"}});
    requests.push_back({"mirror-value", {kValueKeys[m], "from mirrors"}});
  }
  std::vector<CodecResult> results = test::runCodec(requests);
  for (const CodecResult& r : results) ASSERT_TRUE(r.ok) << describe(r);

  FakeHostBridge host(kPackage, dir.path());
  // The two file requests take results 0 and 1, so for m = 1 the key is at 2 + 2 * 1 = 4 and the
  // value at 5.
  for (int m = 0; m < 3; ++m)
    host.setMirrorEntry(m, results[2 + 2 * m].value, results[3 + 2 * m].value);
  LocalStore store(host, realFileSystem());
  // Each name exists in only some of the places: "n" in the two files, "k" in the three mirrors.
  // Places that lack a name must not outvote those that have it.
  EXPECT_EQ(store.get("n"), "from files\xe2\x80\xa8");
  EXPECT_EQ(store.get("k"), "from mirrors");
}

// Runs body in a child process; true when it exited with status 0.
template <typename Body>
bool inChild(Body body) {
  pid_t pid = fork();
  if (pid < 0) return false;
  // _exit ends the child without running the test program's exit handlers a second time. Failed
  // expectations in the child stay in its own memory, so body reports through its return value.
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(StoreProcesses, ValueWrittenByOneProcessIsReadByAFreshOne) {
  test::ScratchDir dir;
  const std::string mirrors = dir.path() + "/mirrors";
  ASSERT_TRUE(inChild([&] {
    FakeHostBridge host(kPackage, dir.path());
    LocalStore store(host, realFileSystem());
    store.put("token", "t-123");
    store.put("uuid", "u-9");
    // The fake host's mirrors live in this child's memory, so they go to a file before it exits.
    return host.saveMirrors(mirrors);
  }));
  // A fresh process with all five places, then with the files only, then
  // with the mirrors only.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // inChild waits for the child before the pipe is read. That works because the 9 bytes sent fit
    // into the pipe; text larger than its buffer would block the child, and the parent with it.
    bool ok = inChild([&] {
      close(fds[0]);
      FakeHostBridge host(kPackage, variant == 2 ? "" : dir.path());
      if (variant != 1 && !host.loadMirrors(mirrors)) return false;
      LocalStore store(host, realFileSystem());
      std::string text = store.get("token") + "|" + store.get("uuid");
      return write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    });
    // The parent's write end must be closed first, or read would wait forever if the child wrote
    // nothing.
    close(fds[1]);
    char buffer[64];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "t-123|u-9");
  }
}

}  // namespace
}  // namespace risk
