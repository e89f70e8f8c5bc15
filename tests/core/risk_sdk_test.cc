// RiskSdk and RiskApp: application contexts, event broadcast, stored-entry
// naming and the collection run's own values.
#include "core/risk_sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/risk_app.h"
#include "crypto/block_cipher.h"
#include "crypto/encoding.h"
#include "risk_config.h"

namespace risk {
namespace {

// Records the store calls and the events each context receives.
class RecordingSdk : public RiskSdk {
 public:
  struct App : RiskApp {
    App(const std::string& key, RecordingSdk* owner) : RiskApp(key, owner), owner_(owner) {}
    // The message is appended to a std::string, so it must not be null.
    void onEvent(int32_t type, int32_t code, const char* message) override {
      owner_->delivered.push_back(appKey() + "/" + std::to_string(type) + "/" +
                                  std::to_string(code) + "/" + message);
    }
    RecordingSdk* owner_;
  };

  // Counting here, in the factory hook, shows contexts that were built and then thrown away, which
  // comparing the returned pointers could not.
  RiskApp* createApp(const std::string& key) override {
    ++created;
    return new App(key, this);
  }
  std::string loadValue(const std::string& key) override {
    loads.push_back(key);
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
  void storeValue(const std::string& key, const std::string& value) override {
    stores.emplace_back(key, value);
    // An empty value removes the entry, which matches loadValue returning an empty string for a
    // missing key: readers can't tell the two apart.
    if (value.empty()) {
      values.erase(key);
    } else {
      values[key] = value;
    }
  }

  // Atomic because the concurrency test may reach createApp from several threads. The containers
  // below have no lock, so tests that fill them stay on one thread.
  std::atomic<int> created{0};
  std::vector<std::string> delivered;
  std::vector<std::string> loads;
  std::vector<std::pair<std::string, std::string>> stores;
  std::map<std::string, std::string> values;
};

TEST(RiskSdkApps, ConcurrentFirstCallsCreateOneContextPerKey) {
  RecordingSdk sdk;
  constexpr int kThreads = 8;
  std::vector<RiskApp*> seen(kThreads);
  std::vector<std::thread> threads;
  // Holds all threads in a spin until every one has been created, so that their first appFor calls
  // overlap as closely as possible.
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing its own copy. Each thread
    // writes only its own slot of the pre-sized vector, and the slots are read after the joins.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = &sdk.appFor("shared-key");
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (RiskApp* app : seen) EXPECT_EQ(app, seen[0]);
  EXPECT_EQ(sdk.created.load(), 1);
  EXPECT_EQ(sdk.appCount(), 1u);
  sdk.appFor("other");
  EXPECT_EQ(sdk.appCount(), 2u);
}

TEST(RiskSdkApps, BroadcastReachesEveryContextOnceInKeyOrder) {
  RecordingSdk sdk;
  // With no context to deliver to, a broadcast still reports success.
  EXPECT_TRUE(sdk.broadcastEvent(1, 2, "none yet"));
  EXPECT_TRUE(sdk.delivered.empty());

  sdk.appFor("b");
  // An empty key is an ordinary key with its own context. It sorts before "a", so creation order
  // b, "", a becomes delivery order "", a, b.
  sdk.appFor("");
  sdk.appFor("a");
  EXPECT_TRUE(sdk.broadcastEvent(5, 33, "m"));
  EXPECT_EQ(sdk.delivered, (std::vector<std::string>{"/5/33/m", "a/5/33/m", "b/5/33/m"}));
}

TEST(RiskSdkApps, StoredEntriesAreNamedByAppKey) {
  RecordingSdk sdk;
  RiskApp& keyed = sdk.appFor("k");
  RiskApp& unnamed = sdk.appFor("");

  keyed.saveEntry("Scene", "checkout");
  EXPECT_EQ(sdk.stores.back(), std::make_pair(std::string("k:Scene"), std::string("checkout")));
  EXPECT_EQ(keyed.loadEntry("Scene"), "checkout");
  EXPECT_EQ(sdk.loads.back(), "k:Scene");

  unnamed.saveEntry("Scene", "x");
  // The colon stays even when the key is empty, which keeps this entry apart from "k:Scene".
  EXPECT_EQ(sdk.stores.back().first, ":Scene");

  // Clearing the entry of one app must leave the same-named entry of the other app in place.
  keyed.saveEntry("Scene", "");
  EXPECT_EQ(keyed.loadEntry("Scene"), "");
  EXPECT_EQ(unnamed.loadEntry("Scene"), "x");
}

TEST(RiskSdkApps, BaseStoreAndPostAreInert) {
  RiskSdk sdk;
  sdk.storeValue("k", "v");
  EXPECT_EQ(sdk.loadValue("k"), "");
  EXPECT_EQ(sdk.readValue("k"), "");
  EXPECT_EQ(sdk.post("https://x/", "body"), nullptr);
  EXPECT_EQ(sdk.clientValues().clientKind, 0);
}

// Builds an option value the way collect expects it: names joined by "||", encrypted, then base64
// encoded. The size is reduced by one so that the literal's terminating zero is not taken as part
// of the key.
std::string denyList(const std::string& names) {
  static const char kKey[] = RISK_DENY_LIST_KEY;
  return base64Encode(AES_ECB_Encrypt_pkcs7padding(reinterpret_cast<const uint8_t*>(kKey),
                                                   sizeof(kKey) - 1, names));
}

class CollectRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"first", "second", "third"}) {
      // Capturing the pointer by value is enough, since it refers to a string literal that
      // outlives the loop.
      sdk.registerCollector(name, [this, name](CollectTarget&, CollectedData& data, void* ctx) {
        EXPECT_EQ(ctx, nullptr);
        ran.push_back(name);
        data["K1"] = name;  // the later collector wins
      });
    }
  }
  RiskSdk sdk;
  std::vector<std::string> ran;
};

TEST_F(CollectRun, RunsCollectorsInOrderAndCopiesUserOptions) {
  // The stale value shows that collect writes its own K300 over whatever the caller's map already
  // holds.
  CollectedData data{{"K300", "stale"}};
  OptionMap options{{"KEY_URL", "https://h"},
                    {"PRIVATE_X", "1"},
                    {"key_url", "lower"},
                    {"user_x", "y"},
                    {"empty", ""}};
  sdk.collect(sdk.appFor("a"), options, data);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(data["K1"], "third");
  EXPECT_NE(data["K300"], "stale");
  // Uses count because operator[] would insert the missing entry.
  EXPECT_EQ(data.count("user_KEY_URL"), 0u);
  EXPECT_EQ(data.count("user_PRIVATE_X"), 0u);
  EXPECT_EQ(data["user_key_url"], "lower");
  EXPECT_EQ(data["user_user_x"], "y");
  // The entry's presence is asserted first: operator[] would create a missing entry with the same
  // empty value and hide its absence.
  ASSERT_EQ(data.count("user_empty"), 1u);
  EXPECT_EQ(data["user_empty"], "");
}

TEST_F(CollectRun, DenyListSkipsNamedCollectors) {
  struct Case {
    std::string option;
    std::vector<std::string> expected;
  };
  // An empty list still encrypts to one block of padding and denies nothing. The last two values
  // fail at different depths: one is not base64, the other decodes to exactly 16 bytes, a full
  // cipher block, but was never encrypted. Neither may stop a collector.
  const Case cases[] = {
      {denyList("second"), {"first", "third"}},
      {denyList("first||third"), {"second"}},
      {denyList(""), {"first", "second", "third"}},
      {"not base64 !", {"first", "second", "third"}},
      {base64Encode("sixteen bytes!!!"), {"first", "second", "third"}},
  };
  for (const Case& c : cases) {
    // The collectors append to this one vector in every case, so the names from the case before
    // have to go.
    ran.clear();
    CollectedData data;
    sdk.collect(sdk.appFor("a"), {{"PRIVATE_BLACK", c.option}}, data);
    EXPECT_EQ(ran, c.expected) << c.option;
  }
}

}  // namespace
}  // namespace risk
