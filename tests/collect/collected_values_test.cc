// The value operations of the fingerprint: the put rules, host JSON merging,
// the first-line file read, the human size form and the once-values.
#include "collect/collected_values.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "events/privacy_mask.h"
#include "fake_target.h"

namespace risk {
namespace {

// The rejected word is exactly "null": other case, a trailing space or a lone space is an ordinary
// value. The explicit length 3 keeps the embedded NUL, where a plain literal would stop at "a".
TEST(PutValue, EmptyAndNullAreNeverWritten) {
  struct Case {
    std::string key;
    std::string value;
    bool written;
  } cases[] = {
      {"K1", "v", true},    {"K1", "", false},
      {"", "v", false},     {"K1", "null", false},
      {"K1", "NULL", true}, {"K1", "null ", true},
      {"K1", " ", true},    {"K1", std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    // A fresh map for each case, since nearly all share the key K1 and an earlier write would hide
    // a wrong rejection.
    CollectedData data;
    putValue(data, c.key, c.value);
    EXPECT_EQ(data.count(c.key), c.written ? 1u : 0u) << "[" << c.value << "]";
    if (c.written) {
      EXPECT_EQ(data[c.key], c.value);
    }
  }
}

// A rejected value is a no-op, not an erase, so a source that later comes back empty cannot wipe
// what an earlier one found.
TEST(PutValue, OverwritesButARejectedValueLeavesTheOldOne) {
  CollectedData data{{"K1", "old"}};
  putValue(data, "K1", "");
  putValue(data, "K1", "null");
  EXPECT_EQ(data["K1"], "old");
  putValue(data, "K1", "new");
  EXPECT_EQ(data["K1"], "new");
}

TEST(PutText, NullPointersWriteNothing) {
  CollectedData data;
  putText(data, nullptr, "v");
  putText(data, "K1", nullptr);
  putText(data, "", "v");
  putText(data, "K2", "null");
  EXPECT_TRUE(data.empty());
  // Shows that putText does write, so the empty map above comes from the rejections.
  putText(data, "K3", "x");
  EXPECT_EQ(data["K3"], "x");
}

TEST(MergeJsonObject, OnlyStringMembersOfAnObject) {
  struct Case {
    const char* text;
    CollectedData expected;
  } cases[] = {
      {"", {}},
      {"null", {}},
      {"[\"a\",\"b\"]", {}},
      {"\"text\"", {}},
      {"{not json", {}},
      {"{\"a\":\"1\"} trailing", {}},
      {"{}", {}},
      {"{\"K1\":\"x\",\"K2\":5}", {{"K1", "x"}}},
      {"{\"K1\":\"\",\"K2\":\"null\",\"K3\":null,\"K4\":true,\"K5\":{\"n\":\"1\"},\"K6\":[\"1\"]}",
       {}},
      {"{\"K1\":\"a\",\"K1\":\"b\"}", {{"K1", "b"}}},
      {"{\"\":\"v\",\"k\\u00e9\":\"\\u00e9\"}", {{"k\xc3\xa9", "\xc3\xa9"}}},
  };
  for (const Case& c : cases) {
    CollectedData data;
    mergeJsonObject(data, c.text);
    EXPECT_EQ(data, c.expected) << c.text;
  }
}

// Nesting of 10000 levels would exhaust the stack of a parser that recursed without a limit. The
// nested object gives nothing in any case, as its outer member holds an object and not a string.
TEST(MergeJsonObject, HostileTextWritesNothingAndDoesNotCrash) {
  std::string deep(10000, '[');
  deep += std::string(10000, ']');
  std::string deepObject;
  for (int i = 0; i < 10000; ++i) deepObject += "{\"a\":";
  deepObject += "\"x\"";
  deepObject += std::string(10000, '}');
  std::string big = "{\"K1\":\"" + std::string(1 << 20, 'x') + "\"}";
  CollectedData data;
  mergeJsonObject(data, deep);
  mergeJsonObject(data, deepObject);
  EXPECT_TRUE(data.empty());
  // Length alone is no reason to reject: a string of 1 MiB (1 << 20 bytes) must arrive whole.
  mergeJsonObject(data, big);
  ASSERT_EQ(data.count("K1"), 1u);
  EXPECT_EQ(data["K1"].size(), size_t{1} << 20);
}

TEST(PutJsonValue, TheRuleOfPutValueIntoAnObject) {
  JsonValue object;  // null becomes an object
  putJsonValue(object, "a", "1");
  putJsonValue(object, "b", "");
  putJsonValue(object, "c", "null");
  putJsonValue(object, "", "x");
  EXPECT_EQ(jsonDump(object), "{\"a\": \"1\"}");
  JsonValue array(JsonKind::kArray);
  putJsonValue(array, "a", "1");  // not an object: left alone
  EXPECT_EQ(jsonDump(array), "[]");
}

// A string member replaces the one of the same name, while the number 1 is dropped rather than
// stored as "1". Merging an array or null must leave the object as it was, not reset it.
TEST(MergeJsonObjectInto, SurvivingMembersAsStrings) {
  JsonValue object(JsonKind::kObject);
  object.set("keep", jsonString("old"));
  mergeJsonObjectInto(object, "{\"keep\":\"new\",\"n\":1,\"e\":\"\",\"s\":\"v\"}");
  mergeJsonObjectInto(object, "[1]");
  mergeJsonObjectInto(object, "null");
  EXPECT_EQ(jsonDump(object), "{\"keep\": \"new\", \"s\": \"v\"}");
}

class LineValueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/risk_line_value_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string readWith(const std::string& content) {
    // Mode "wb" truncates, so nothing of the previous case remains; fwrite with an explicit size
    // carries NUL bytes into the file.
    FILE* file = std::fopen(path_.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return readLineValue(path_.c_str());
  }
  std::string path_;
};

// The line ending stays part of the value, "\r\n" included. A lone space or control character
// counts as empty, while "!" (0x21, just above the space) is kept. A long line is cut to 1023
// bytes, so the "yz" after 1023 x's is lost, and a NUL ends the value: "ab\0cd" gives "ab".
TEST_F(LineValueFile, FirstLineWithItsEnding) {
  struct Case {
    std::string content;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"\n", ""},
      {" ", ""},
      {"\t", ""},
      {"\x01", ""},
      {"!", "!"},
      {"a", "a"},
      {"\n\nx", ""},
      {"value\n", "value\n"},
      {"value\r\nnext\n", "value\r\n"},
      {"first\nsecond\n", "first\n"},
      {"no newline", "no newline"},
      {std::string(1023, 'x') + "yz\n", std::string(1023, 'x')},
      {std::string("ab\0cd\n", 6), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(readWith(c.content), c.expected) << "[" << c.content << "]";
}

TEST(ReadLineValue, MissingFileAndDirectoryGiveEmpty) {
  // Two different failures: the missing file cannot be opened, whereas a directory can open for
  // reading and fail only at the read.
  EXPECT_EQ(readLineValue("/nonexistent/risk/file"), "");
  EXPECT_EQ(readLineValue("/"), "");
  EXPECT_EQ(readLineValue(nullptr), "");
}

// Divisions round down, and the unit changes only above 1024, not at it. 1049599 bytes are 1024
// whole K and stay "1024K"; 1049600 are 1025K, which becomes "1M". The step from M to G works
// alike: 1024M stays, 1025M becomes "1G". G is the largest unit, so the greatest 64-bit value
// gives 2^34 - 1 of them.
TEST(FormatSize, UnitsAndBoundaries) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0K"},
      {1023, "0K"},
      {1024, "1K"},
      {1048576, "1024K"},
      {1049599, "1024K"},
      {1049600, "1M"},
      {1073741823, "1023M"},
      {1073741824, "1024M"},
      {1074790399, "1024M"},
      {1074790400, "1G"},
      {2147483648ull, "2G"},
      {68719476736ull, "64G"},
      {~uint64_t{0}, "17179869183G"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

// The privacy mask and the cached values outlive a single test, so the cache is cleared on both
// sides and the mask goes back to 0. SetUp leaves the mask alone; each test sets the one it needs.
class OnceValues : public ::testing::Test {
 protected:
  void SetUp() override { resetOnceValuesForTest(); }
  void TearDown() override {
    setPrivacyMask(0);
    resetOnceValuesForTest();
  }
};

TEST_F(OnceValues, MaskZeroMakesNoHostCall) {
  setPrivacyMask(0);
  test::FakeTarget app;
  app.host["fef56a0"] = "ids";
  app.host["f4770a0"] = "macs";
  EXPECT_EQ(deviceIdsOnceValue(app), "");
  EXPECT_EQ(macListOnceValue(app), "");
  // The host has both values ready, so zero calls proves that the mask is checked before the host
  // is asked, not merely applied to the result.
  EXPECT_EQ(app.totalHostCalls(), 0);
}

// Bit 64 governs the device ids and bit 16 the MAC list. The cache keeps the unmasked value and
// the mask is applied on each read, so taking a permission away hides the value and giving it back
// shows it without a new fetch.
TEST_F(OnceValues, FetchedOnceAndMaskedOnEveryCall) {
  test::FakeTarget app;
  app.host["fef56a0"] = "ids";
  app.host["f4770a0"] = "macs";
  setPrivacyMask(64);
  EXPECT_EQ(deviceIdsOnceValue(app), "ids");
  EXPECT_EQ(macListOnceValue(app), "");  // bit 16 not allowed
  app.host["fef56a0"] = "changed";
  EXPECT_EQ(deviceIdsOnceValue(app), "ids");
  setPrivacyMask(16);
  EXPECT_EQ(deviceIdsOnceValue(app), "");  // cached, but no longer allowed
  // The refused read above must not have cached its empty answer, or this one would return ""
  // instead of fetching.
  EXPECT_EQ(macListOnceValue(app), "macs");
  setPrivacyMask(64 | 16);
  EXPECT_EQ(deviceIdsOnceValue(app), "ids");
  EXPECT_EQ(app.calls("fef56a0"), 1);
  EXPECT_EQ(app.calls("f4770a0"), 1);
}

// Having fetched is remembered apart from the value, so an empty answer is not retried and a value
// the host offers later stays unseen until the cache is reset.
TEST_F(OnceValues, AnEmptyResultIsKeptToo) {
  setPrivacyMask(64);
  test::FakeTarget app;  // the host returns nothing
  EXPECT_EQ(deviceIdsOnceValue(app), "");
  app.host["fef56a0"] = "late";
  EXPECT_EQ(deviceIdsOnceValue(app), "");
  EXPECT_EQ(app.calls("fef56a0"), 1);
}

TEST_F(OnceValues, ConcurrentFirstCallersShareOneFetch) {
  setPrivacyMask(64);
  OnceValue cache;
  std::atomic<int> fetches{0};
  std::vector<std::thread> threads;
  // Sized before the threads start: each writes only its own element, so the vector needs no lock.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      results[i] = hostValueOnce(
          64,
          [&] {
            fetches.fetch_add(1);
            // Holds the first fetch open long enough for the other threads to arrive while it
            // runs; with an instant fetch they might simply find a filled cache.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return std::string("v");
          },
          cache);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fetches.load(), 1);
  // Callers that waited must get the fetched value as well, not the empty string of a cache still
  // being filled.
  for (const std::string& result : results) EXPECT_EQ(result, "v");
}

}  // namespace
}  // namespace risk
