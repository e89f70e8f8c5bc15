// Token acquisition against a scripted server and a shared in-memory store:
// fresh fetches, the memory and store caches, the wait and its limits, the
// single flight, every kind of failed reply and the degrade tokens.
#include "core/token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/core_test_support.h"
#include "core/options.h"
#include "core/worker_thread.h"
#include "crypto/encoding.h"
#include "platform/clock.h"
#include "wire/token_request.h"

namespace risk {
namespace {

using test::countLines;
using test::ScriptedServer;
using test::SharedStore;
using test::TestSdk;
using test::waitUntil;

constexpr char kKey[] = "app-key";

uint64_t now() { return static_cast<uint64_t>(nowMillis()); }

// The limit replaces one already in the options and must not be null, as it is assigned to a
// std::string.
OptionMap withLimit(const char* limit, OptionMap options = {}) {
  options["KEY_DELAY_MS_TIME"] = limit;
  return options;
}

// The decoded RequestEnvelope of a packed request: its header's app key and
// its entries.
struct DecodedRequest {
  // Becomes true only when both the envelope and the list inside it could be unpacked.
  bool ok = false;
  int kind = 0;
  std::string appKey;
  std::map<std::string, std::string> entries;
};

// The body of the envelope is itself a packed list, so two unpack steps are needed. All text is
// copied into std::string members before the messages are freed, and if a key occurs twice the
// later entry wins.
DecodedRequest decodeRequest(const std::string& packed) {
  DecodedRequest out;
  Risk__RequestEnvelope* env = risk__request_envelope__unpack(
      nullptr, packed.size(), reinterpret_cast<const uint8_t*>(packed.data()));
  // Unpacking returns null for malformed input, and then there is nothing to free.
  if (env == nullptr) return out;
  out.kind = env->kind;
  if (env->header != nullptr && env->header->app_key != nullptr) out.appKey = env->header->app_key;
  Risk__KeyValueList* list = risk__key_value_list__unpack(nullptr, env->body.len, env->body.data);
  if (list != nullptr) {
    out.ok = true;
    for (size_t i = 0; i < list->n_entries; ++i)
      out.entries[list->entries[i]->key] = list->entries[i]->value;
    risk__key_value_list__free_unpacked(list, nullptr);
  }
  // The list was unpacked into memory of its own, so each message needs its own free call. The
  // null allocator has to match the one given to unpack.
  risk__request_envelope__free_unpacked(env, nullptr);
  return out;
}

// Keeps empty parts: "a!!b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, and taking [0] is valid.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The packed request inside a degrade token, as a back end recovers it.
std::string requestOfDegradeToken(const std::string& token, const CipherScheme& scheme) {
  std::string b64 = split(token, '!')[0];
  // Undoes the URL-safe rewrite of the base64 text: "-" becomes "+" and "_" becomes "/". The
  // dropped "=" signs are then put back until the length is a multiple of four, so 22 characters
  // get two.
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4 != 0) b64 += '=';
  // Reverses the making of the token, in which the request was zipped, encrypted and then encoded.
  return zipDecompress(scheme.decrypt(base64Decode(b64)));
}

class TokenTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setThreadStarterForTesting(nullptr);
    // A test that ends with the gate closed may leave a worker held in its exchange, so the gate
    // opens before the SDK object goes away.
    server->openGate();
    sdk.reset();
  }

  RiskApp& app(const std::string& key = kKey) { return sdk->appFor(key); }

  // Until the app's worker has published and no worker runs.
  void waitIdle(RiskApp& target) {
    // Both conditions count: fetchBusy falls when the result is published, but the worker thread
    // may take a little longer to end. The flag is read under the mutex that guards it.
    ASSERT_TRUE(waitUntil([&] {
      MutexLock lock(target.tokenMutex);
      return !target.fetchBusy && runningWorkerThreads() == 0;
    }));
  }

  // Puts a record straight into memory, so a test can set up cache states that a real fetch would
  // not give on demand.
  void setMemory(RiskApp& target, TokenRecord record) {
    MutexLock lock(target.tokenMutex);
    target.currentToken = std::move(record);
  }

  // Shared ownership lets the store and the server outlive one SDK object and be passed to a
  // second one, which then behaves like a new process over the same storage.
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>();
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::unique_ptr<TestSdk> sdk{new TestSdk(store, server)};
};

TEST_F(TokenTest, FreshFetchIsStoredAndServesLaterCallsAndProcesses) {
  const uint64_t before = now();
  // 30000 ms is the largest limit accepted. Tests that are not about waiting use it so that a slow
  // machine does not turn a fetch into a timeout.
  const TokenRecord first = getToken(app(), withLimit("30000"), false);
  const uint64_t after = now();
  EXPECT_EQ(first.state, TOKEN_FROM_SERVER);
  EXPECT_EQ(first.token, "server-token-1");
  EXPECT_EQ(first.errorCode, 0);
  // The exact fetch time is unknown but lies between the two clock readings, so the expiry must
  // lie between the same readings moved by the lifetime.
  EXPECT_GE(first.expiryMs, before + kTokenLifetimeMs);
  EXPECT_LE(first.expiryMs, after + kTokenLifetimeMs);

  // The request: the collected data, to the default token address.
  ASSERT_EQ(server->postCount(), 1u);
  const ScriptedServer::Post post = server->posts()[0];
  EXPECT_EQ(post.url.rfind("https://risk-server.invalid/udid/m1?sign=", 0), 0u) << post.url;
  const DecodedRequest request = decodeRequest(post.body);
  ASSERT_TRUE(request.ok);
  EXPECT_EQ(request.kind, 1002);
  EXPECT_EQ(request.appKey, kKey);
  EXPECT_EQ(request.entries.at("K1"), "device-1");
  EXPECT_EQ(request.entries.count("K300"), 1u);

  // The time first, then the token.
  const std::string timeName = std::string(kKey) + ":" + kTokenTimeEntry;
  const std::string tokenName = std::string(kKey) + ":" + kTokenEntry;
  EXPECT_EQ(store->writes(), (std::vector<std::string>{timeName, tokenName}));
  EXPECT_EQ(store->get(tokenName), "server-token-1");
  // The store keeps the fetch time and not the expiry, so readers add the lifetime themselves.
  EXPECT_EQ(leadingDecimal(store->get(timeName)) + kTokenLifetimeMs, first.expiryMs);

  // Memory and store now agree: the stored record is handed out.
  const TokenRecord second = getToken(app(), withLimit("30000"), false);
  EXPECT_EQ(second.state, TOKEN_FROM_STORE);
  EXPECT_EQ(second.token, "server-token-1");
  EXPECT_EQ(second.expiryMs, first.expiryMs);
  EXPECT_EQ(server->postCount(), 1u);

  // A new process over the same storage.
  sdk.reset(new TestSdk(store, server));
  // The new object has nothing in memory, so token, state and expiry can only have been rebuilt
  // from the two stored entries.
  const TokenRecord fresh = getToken(app(), withLimit("30000"), false);
  EXPECT_EQ(fresh.state, TOKEN_FROM_STORE);
  EXPECT_EQ(fresh.token, "server-token-1");
  EXPECT_EQ(fresh.expiryMs, first.expiryMs);
  EXPECT_EQ(server->postCount(), 1u);
}

TEST_F(TokenTest, MemoryServesWithoutServerWhenTheStoreKeepsNothing) {
  // With no stored copy, memory is the only source. The second call then still reports
  // TOKEN_FROM_SERVER, the state kept in the record, although no request was made.
  store->dropWrites(true);
  const TokenRecord first = getToken(app(), withLimit("30000"), false);
  ASSERT_EQ(first.state, TOKEN_FROM_SERVER);
  const TokenRecord second = getToken(app(), withLimit("30000"), false);
  EXPECT_EQ(second.state, TOKEN_FROM_SERVER);
  EXPECT_EQ(second.token, first.token);
  EXPECT_EQ(second.expiryMs, first.expiryMs);
  EXPECT_EQ(server->postCount(), 1u);
}

TEST_F(TokenTest, TheLaterExpiringUsableRecordIsHandedOut) {
  // All cases count from this one moment. A record set to expire at +1000 is usable only until
  // then, so the whole table has to run within a second.
  const uint64_t t = now();
  // Signed, so that its negative can mark a case without a stored time.
  const int64_t kLife = static_cast<int64_t>(kTokenLifetimeMs);
  struct Case {
    const char* name;
    TokenState memoryState;
    const char* memoryToken;
    int64_t memoryExpiryFromNow;  // memory expiry = now + this
    const char* storedToken;
    int64_t storedExpiryFromNow;  // stored time = now + this - lifetime
    const char* expected;         // the token handed out; "fetch" = a server fetch
    TokenState expectedState;
  };
  const Case cases[] = {
      {"store expires later", TOKEN_FROM_SERVER, "mem", 1000, "sto", 5000, "sto", TOKEN_FROM_STORE},
      {"memory expires later", TOKEN_FROM_SERVER, "mem", 5000, "sto", 1000, "mem",
       TOKEN_FROM_SERVER},
      {"equal expiries give the store", TOKEN_FROM_SERVER, "mem", 3000, "sto", 3000, "sto",
       TOKEN_FROM_STORE},
      {"degraded memory is ignored", TOKEN_DEGRADED, "deg", 9000, "sto", 1000, "sto",
       TOKEN_FROM_STORE},
      {"expired store", TOKEN_FROM_SERVER, "mem", 1000, "sto", -1000, "mem", TOKEN_FROM_SERVER},
      {"stored time without a token", TOKEN_FROM_SERVER, "mem", 1000, "", 5000, "mem",
       TOKEN_FROM_SERVER},
      {"both expired", TOKEN_FROM_SERVER, "mem", -1, "sto", -1, "fetch", TOKEN_FROM_SERVER},
      {"nothing at all", TOKEN_NONE, "", 0, "", -kLife, "fetch", TOKEN_FROM_SERVER},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A key of its own gives every case an untouched context and untouched store entries.
    const std::string key = "later-" + std::to_string(n++);
    RiskApp& target = app(key);
    TokenRecord memory;
    memory.state = c.memoryState;
    memory.token = c.memoryToken;
    // A negative offset works although the sum is unsigned: -1000 converts to 2^64 - 1000, and
    // adding it to t wraps round to t - 1000.
    memory.expiryMs = c.memoryState == TOKEN_NONE ? 0 : t + c.memoryExpiryFromNow;
    setMemory(target, memory);
    store->put(key + ":" + kTokenEntry, c.storedToken);
    // Works backwards from the wanted expiry. For an offset of 5000 the stored time is t + 5000 -
    // lifetime, and adding the lifetime on reading gives t + 5000 again.
    const uint64_t storedTime = t + c.storedExpiryFromNow - kTokenLifetimeMs;
    // An offset of -kLife means that no time entry is written at all, which differs from an
    // expired one.
    if (c.storedExpiryFromNow != -kLife)
      store->put(key + ":" + kTokenTimeEntry, std::to_string(storedTime));
    const size_t posts = server->postCount();
    const TokenRecord got = getToken(target, withLimit("30000"), false);
    if (std::string(c.expected) == "fetch") {
      // Counting posts proves where the token came from, since the text alone would not show an
      // extra request.
      EXPECT_EQ(server->postCount(), posts + 1);
      EXPECT_EQ(got.token, "server-token-1");
    } else {
      EXPECT_EQ(server->postCount(), posts);
      EXPECT_EQ(got.token, c.expected);
      EXPECT_EQ(got.expiryMs,
                std::string(c.expected) == "sto" ? storedTime + kTokenLifetimeMs : memory.expiryMs);
    }
    EXPECT_EQ(got.state, c.expectedState);
  }
}

// An SDK object that counts its store writes (as the Android one does) and
// its store reads.
class CountingSdk : public TestSdk {
 public:
  using TestSdk::TestSdk;
  // Promises that every store write is noted. Only then may a token call skip the store while the
  // count is unchanged, so a write that goes unnoted would stay invisible to it.
  bool countsStoreWrites() const override { return true; }
  std::string loadValue(const std::string& key) override {
    ++reads;
    return TestSdk::loadValue(key);
  }
  void storeValue(const std::string& key, const std::string& value) override {
    // The write comes before the note. In the other order a reader could see the new count, load
    // the old value and go on treating it as current.
    TestSdk::storeValue(key, value);
    noteStoreWrite();
  }
  std::atomic<int> reads{0};
};

TEST_F(TokenTest, CountedStoreWritesLetCacheHitsSkipTheStore) {
  sdk.reset();
  // A borrowed pointer for the counters: the sdk member owns the object, and it stays valid until
  // the next reset.
  CountingSdk* counting = new CountingSdk(store, server);
  sdk.reset(counting);
  ASSERT_EQ(getToken(app(), withLimit("30000"), false).state, TOKEN_FROM_SERVER);
  getToken(app(), withLimit("30000"), false);  // reads the store once more: the fetch wrote it
  // The baseline is taken after the second call, so the one read that the fetch's own writes cause
  // is not charged to the hits below.
  const int reads = counting->reads.load();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(getToken(app(), withLimit("30000"), false).token, "server-token-1");
  EXPECT_EQ(counting->reads.load(), reads) << "hits read no stored value";

  // A write through the SDK object (as the Java layer's e2d0e2f makes) is seen.
  counting->storeValue(std::string(kKey) + ":" + kTokenEntry, "set-by-java");
  // Only the token entry was rewritten, so the fetch time still stands and both records expire at
  // the same moment. The tie goes to the store, which is why the new text is handed out.
  const TokenRecord after = getToken(app(), withLimit("30000"), false);
  EXPECT_EQ(after.token, "set-by-java");
  EXPECT_EQ(after.state, TOKEN_FROM_STORE);
  // And so is a removal: memory serves again.
  counting->storeValue(std::string(kKey) + ":" + kTokenEntry, "");
  // The stored time is still there, but without a token it is not usable. Memory must therefore
  // have kept the fetched token while the stored one was being served.
  EXPECT_EQ(getToken(app(), withLimit("30000"), false).token, "server-token-1");
  EXPECT_EQ(server->postCount(), 1u);
}

TEST_F(TokenTest, StoredFetchTimeDecidesWhetherTheStoredTokenIsUsable) {
  const std::string recent = std::to_string(now() - 1000);
  struct Case {
    std::string time;
    bool usable;
  };
  // A text without leading digits counts as no time, and so does a number that overflows. The
  // computed old time expired 1 ms before now. In each of these cases the token text itself is
  // fine and only the time rules it out.
  const Case cases[] = {
      {"0", false},
      {"", false},
      {"abc", false},
      {"-5", false},
      {"99999999999999999999999", false},  // does not fit 64 bits
      {std::to_string(now() - kTokenLifetimeMs - 1), false},
      {recent, true},
      {recent + "xyz", true},  // leading digits only
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("stored time \"" + c.time + "\"");
    const std::string key = "time-" + std::to_string(n++);
    // The context is new and has nothing in memory, so an unusable stored token leaves only the
    // fetch.
    store->put(key + ":" + kTokenEntry, "stored-token");
    store->put(key + ":" + kTokenTimeEntry, c.time);
    const size_t posts = server->postCount();
    const TokenRecord got = getToken(app(key), withLimit("30000"), false);
    EXPECT_EQ(got.token, c.usable ? "stored-token" : "server-token-1");
    EXPECT_EQ(got.state, c.usable ? TOKEN_FROM_STORE : TOKEN_FROM_SERVER);
    EXPECT_EQ(server->postCount(), posts + (c.usable ? 0 : 1));
  }
}

TEST_F(TokenTest, ClearTokenOptionForcesFetchesOnlyForTheTokenCall) {
  struct Case {
    const char* name;
    const char* value;  // null: absent
    bool skipClearCheck;
    size_t fetches;  // over two calls
  };
  // What counts is whether the option has any text, not what the text says, so "0" forces a fetch
  // too. The stored token is fresh in every case, which means that each fetch seen is due to the
  // option alone.
  const Case cases[] = {
      {"absent", nullptr, false, 0},
      {"set but empty", "", false, 0},
      {"\"0\" counts as set", "0", false, 2},
      {"any text", "yes", false, 2},
      {"reports and scenes ignore it", "yes", true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "clear-" + std::to_string(n++);
    store->put(key + ":" + kTokenEntry, "stored-token");
    store->put(key + ":" + kTokenTimeEntry, std::to_string(now()));
    OptionMap options = withLimit("30000");
    if (c.value != nullptr) options["PRIVATE_CLEAR_TOKEN"] = c.value;
    const size_t posts = server->postCount();
    testing::internal::CaptureStderr();
    getToken(app(key), options, c.skipClearCheck);
    // The first call has just obtained a good token, so a second fetch here shows that the option
    // applies to each call and not just once.
    const TokenRecord got = getToken(app(key), options, c.skipClearCheck);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server->postCount(), posts + c.fetches);
    EXPECT_EQ(countLines(log, "PRIVATE_CLEAR_TOKEN set to force refresh token from server"),
              c.fetches);
    // After a forced fetch the fresh token is in memory and in the store.
    EXPECT_EQ(got.token, c.fetches ? "server-token-1" : "stored-token");
  }
}

struct ReplyCase {
  const char* name;
  ScriptedServer::Behaviour behaviour;
  int value;
  int32_t code;
};

class TokenReplyTest : public TokenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TokenReplyTest, EveryFailedReplyGivesADegradeTokenWithItsCode) {
  // The value column is used as the status or the kind where the behaviour needs one. Codes -1001
  // to -1003 mean that the exchange itself failed; the lower ones come from a reply that was
  // deciphered and unzipped but held no usable token.
  const ReplyCase cases[] = {
      {"status -10006", ScriptedServer::kStatus, -10006, -1008},
      {"status -10001", ScriptedServer::kStatus, -10001, -1006},
      {"kind 1001", ScriptedServer::kKind, 1001, -1006},
      {"empty token body", ScriptedServer::kEmptyBody, 0, -1006},
      {"not a protocol buffer", ScriptedServer::kNotProtobuf, 0, -1005},
      {"empty entry (fails the unzip)", ScriptedServer::kEmptyEntry, 0, -1003},
      {"no reply", ScriptedServer::kNoReply, 0, -1001},
      {"undecipherable", ScriptedServer::kUndecipherable, 0, -1002},
      {"not a ZIP archive", ScriptedServer::kNotZip, 0, -1003},
  };
  OptionMap options = withLimit("30000");
  // Runs the same table under the second cipher scheme, since the failure codes must not depend on
  // the scheme.
  if (GetParam()) options["KEY_MANAGER_ALGORITHM"] = "gm";
  int n = 0;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With a new key nothing is cached, so the call has to reach the scripted reply.
    const std::string key = "reply-" + std::to_string(n++);
    server->set(c.behaviour, c.value);
    const size_t writes = store->writes().size();
    testing::internal::CaptureStderr();
    const TokenRecord got = getToken(app(key), options, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.state, TOKEN_DEGRADED);
    EXPECT_EQ(got.errorCode, c.code);
    // An expiry of 0 lies in the past at any clock reading, so the record cannot pass for a usable
    // one.
    EXPECT_EQ(got.expiryMs, 0u);
    EXPECT_EQ(store->writes().size(), writes) << "a failed fetch stores nothing";
    EXPECT_EQ(countLines(log, "fai to get token from server, try degrade"), 1u);
    // The codes are negative, so this picks -1001, -1002 and -1003. A reply rejected later, such
    // as -1005, logs no exchange failure.
    const bool exchangeFailed = c.code >= -1003;
    EXPECT_EQ(countLines(log, "Risk Server Response: fail " + std::to_string(c.code) +
                                  " for https://risk-server.invalid/udid/m1"),
              exchangeFailed ? 1u : 0u);
    // The degrade token carries exactly the request the server was sent.
    const std::unique_ptr<CipherScheme> keyed = createCipherScheme(options, key);
    // Recovering the request needs a scheme built from the same options and app key as the call.
    // The last post is the one made for this case.
    EXPECT_EQ(requestOfDegradeToken(got.token, *keyed), server->posts().back().body);
    // Degrade records are never served again: the next call fetches anew.
    server->set(ScriptedServer::kToken);
    // The degraded record from the call before must not satisfy this one, even though it is the
    // latest result for the key.
    EXPECT_EQ(getToken(app(key), options, false).state, TOKEN_FROM_SERVER);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, TokenReplyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "gm" : "legacy";
                         });

TEST(TokenFetchResult, MapsExchangeResultsAndReplies) {
  struct Case {
    const char* name;
    int32_t exchange;
    std::string reply;
    int32_t code;
    const char* token;
  };
  const Case cases[] = {
      {"token", 0, test::packResponse(1002, 0, test::packTokenBody("tok")), 0, "tok"},
      {"token cut at its first zero byte", 0,
       test::packResponse(1002, 0, test::packTokenBody(std::string("ab\0cd", 5))), 0, "ab"},
      {"exchange succeeded, empty text", 0, "", -1004, ""},
      {"empty token", 0, test::packResponse(1002, 0, test::packTokenBody("")), -1007, ""},
      {"token empty before its zero byte", 0,
       test::packResponse(1002, 0, std::string("\x0a\x03\0cd", 5)), -1007, ""},
      {"status -10006", 0, test::packResponse(1002, -10006, test::packTokenBody("t")), -1008, ""},
      {"no reply", -1001, "ignored", -1001, ""},
      {"undecipherable", -1002, "", -1002, ""},
      {"not unzipped", -1003, "", -1003, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string token;
    EXPECT_EQ(tokenFetchResult(c.exchange, c.reply, &token), c.code);
    EXPECT_EQ(token, c.token);
  }
}

TEST_F(TokenTest, FailedFetchAfterAGoodOneKeepsTheStoredToken) {
  const TokenRecord good = getToken(app(), withLimit("30000"), false);
  ASSERT_EQ(good.state, TOKEN_FROM_SERVER);
  const std::string storedTime = store->get(std::string(kKey) + ":" + kTokenTimeEntry);
  const size_t writes = store->writes().size();

  server->set(ScriptedServer::kNoReply);
  // Without the clear option this call would be answered from the store and the failing server
  // would never be asked.
  const TokenRecord forced =
      getToken(app(), withLimit("30000", {{"PRIVATE_CLEAR_TOKEN", "1"}}), false);
  EXPECT_EQ(forced.state, TOKEN_DEGRADED);
  EXPECT_EQ(forced.errorCode, -1001);
  EXPECT_EQ(store->writes().size(), writes);
  // Had the failed fetch renewed the time, the old token would seem younger than it is and be used
  // past its lifetime.
  EXPECT_EQ(store->get(std::string(kKey) + ":" + kTokenTimeEntry), storedTime);

  // Without the clear option the stored token is served again, whatever record the failed fetch
  // left behind.
  const TokenRecord later = getToken(app(), withLimit("30000"), false);
  EXPECT_EQ(later.state, TOKEN_FROM_STORE);
  EXPECT_EQ(later.token, good.token);
  EXPECT_EQ(later.expiryMs, good.expiryMs);
}

// A reply whose token is empty is no success: the caller gets a degrade
// token with its own code, the stored token of the earlier fetch stays and
// is handed out again, and the next failure does not lose it either.
TEST_F(TokenTest, EmptyTokenReplyIsAFailureThatKeepsTheStoredToken) {
  const TokenRecord good = getToken(app(), withLimit("30000"), false);
  ASSERT_EQ(good.state, TOKEN_FROM_SERVER);
  const size_t writes = store->writes().size();

  server->setToken("");
  testing::internal::CaptureStderr();
  const TokenRecord forced =
      getToken(app(), withLimit("30000", {{"PRIVATE_CLEAR_TOKEN", "1"}}), false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(forced.state, TOKEN_DEGRADED);
  EXPECT_EQ(forced.errorCode, kFetchEmptyToken);
  EXPECT_FALSE(forced.token.empty());
  EXPECT_EQ(countLines(log, "the token from Risk Server is empty"), 1u) << log;
  EXPECT_EQ(countLines(log, "fai to get token from server, try degrade"), 1u) << log;
  EXPECT_EQ(store->writes().size(), writes) << "an empty token is not stored";
  EXPECT_EQ(store->get(std::string(kKey) + ":" + kTokenEntry), good.token);

  const TokenRecord later = getToken(app(), withLimit("30000"), false);
  EXPECT_EQ(later.state, TOKEN_FROM_STORE);
  EXPECT_EQ(later.token, good.token);

  // The next failure still finds the good token in the store.
  server->set(ScriptedServer::kNoReply);
  EXPECT_EQ(getToken(app(), withLimit("30000", {{"PRIVATE_CLEAR_TOKEN", "1"}}), false).state,
            TOKEN_DEGRADED);
  const TokenRecord after = getToken(app(), withLimit("30000"), false);
  EXPECT_EQ(after.state, TOKEN_FROM_STORE);
  EXPECT_EQ(after.token, good.token);
}

class DegradeTokenTest : public TokenTest, public ::testing::WithParamInterface<bool> {};

// The fields are separated by "!": the encoded request, the app key, the signature, a version text
// and, under the second scheme only, "gm". The whole token is made without the server, the store
// or the app's current record.
TEST_P(DegradeTokenTest, MadeLocallyUrlSafeAndCarryingTheRequest) {
  const bool gm = GetParam();
  struct Case {
    const char* key;
    const char* keyInToken;
  };
  // In the second key "+" becomes "-", "/" becomes "_" and "=" is dropped, just as in the encoded
  // request.
  const Case cases[] = {
      {"plain-key", "plain-key"}, {"a+b/c=d", "a-b_cd"},  // the rewrite reaches the key too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    OptionMap options{{"colour", "blue"}};
    if (gm) options["KEY_MANAGER_ALGORITHM"] = "gm";
    const TokenRecord record = degradeTokenNow(app(c.key), options);
    EXPECT_EQ(record.state, TOKEN_DEGRADED);
    EXPECT_EQ(record.errorCode, 0);
    EXPECT_EQ(record.expiryMs, 0u);
    // No post and no store write: the call is purely local and leaves nothing for later calls to
    // pick up.
    EXPECT_EQ(server->postCount(), 0u);
    EXPECT_TRUE(store->writes().empty());
    EXPECT_EQ(record.token.find_first_of("+/="), std::string::npos) << record.token;

    const std::vector<std::string> parts = split(record.token, '!');
    // Asserted because the parts are indexed below. The count also shows that no field contains a
    // separator of its own.
    ASSERT_EQ(parts.size(), gm ? 5u : 4u) << record.token;
    EXPECT_EQ(parts[1], c.keyInToken);
    EXPECT_EQ(parts[3], "v7_3_14r_df6398ec");
    if (gm) {
      EXPECT_EQ(parts[4], "gm");
    }
    // The cipher is keyed with the app key as given, not with the rewritten form found in the
    // token. For "a+b/c=d" the two differ, and the request inside carries the original as well.
    const std::unique_ptr<CipherScheme> scheme = createCipherScheme(options, c.key);
    const std::string request = requestOfDegradeToken(record.token, *scheme);
    const DecodedRequest decoded = decodeRequest(request);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.appKey, c.key);
    EXPECT_EQ(decoded.entries.at("K1"), "device-1");
    EXPECT_EQ(decoded.entries.at("user_colour"), "blue");
    // The signature covers the packed request before it is zipped and encrypted, so it can be
    // checked only after both have been undone.
    EXPECT_EQ(parts[2], scheme->sign(request));
    EXPECT_EQ(parts[2].size(), gm ? 64u : 32u);
  }
  MutexLock lock(app("plain-key").tokenMutex);
  EXPECT_EQ(app("plain-key").currentToken.state, TOKEN_NONE) << "the app is left alone";
}

INSTANTIATE_TEST_SUITE_P(Schemes, DegradeTokenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "gm" : "legacy";
                         });

TEST_F(TokenTest, TimeOutThenALaterCallGetsTheServerToken) {
  // Holds the reply back, so that the 1 ms limit is certain to run out first.
  server->closeGate();
  testing::internal::CaptureStderr();
  const TokenRecord waited = getToken(app(), withLimit("1"), false);
  const std::string log = testing::internal::GetCapturedStderr();
  // A timeout returns an empty record and not a degrade token. The fetch goes on without its
  // caller.
  EXPECT_EQ(waited.state, TOKEN_NONE);
  EXPECT_EQ(waited.token, "");
  EXPECT_EQ(countLines(log, "timeout !"), 1u);
  server->openGate();
  // The next call again waits only 1 ms, so the result has to be published before it starts.
  waitIdle(app());
  const TokenRecord later = getToken(app(), withLimit("1"), false);
  EXPECT_EQ(later.token, "server-token-1");
  // One post for both calls: the late reply was kept, and the timeout did not cause a second
  // request.
  EXPECT_EQ(server->postCount(), 1u);
}

TEST_F(TokenTest, WaitLimitTexts) {
  struct Case {
    const char* limit;
    int timesOutAfterMs;  // 0: still waiting after the probe pause
  };
  // Limits of 5000 and 30000 ms are shown by callers still waiting after a
  // pause longer than the short limits; tokenWaitMillis has the exact table.
  const Case cases[] = {{"0", 0}, {"-5", 0}, {"abc", 0}, {"99999", 0}, {"250", 250}, {"1", 1}};
  // Longer than the 250 ms limit and far below 5000 ms, so a caller still waiting after it cannot
  // have been given one of the short limits.
  constexpr auto kProbePause = std::chrono::milliseconds(400);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KEY_DELAY_MS_TIME=") + c.limit);
    const std::string key = "limit-" + std::to_string(n++);
    server->closeGate();
    const size_t posts = server->postCount();
    // Only this flag is read while the caller runs. The record and the duration are plain
    // variables and are read after the join.
    std::atomic<bool> done{false};
    TokenRecord got;
    std::chrono::steady_clock::duration took{};
    std::thread caller([&] {
      const auto start = std::chrono::steady_clock::now();
      got = getToken(app(key), withLimit(c.limit), false);
      took = std::chrono::steady_clock::now() - start;
      done = true;
    });
    // Once the post has arrived the worker is held at the gate, so the caller can return only
    // through its own limit or through the gate opening.
    ASSERT_TRUE(waitUntil([&] { return server->postCount() == posts + 1; }));
    if (c.timesOutAfterMs == 0) {
      std::this_thread::sleep_for(kProbePause);
      EXPECT_FALSE(done.load()) << "returned before its limit";
      server->openGate();
      caller.join();
      EXPECT_EQ(got.token, "server-token-1") << "woken by the publish";
    } else {
      ASSERT_TRUE(waitUntil([&] { return done.load(); })) << "the gate is still closed";
      caller.join();
      EXPECT_EQ(got.state, TOKEN_NONE);
      // Only the lower bound is checked, because a busy machine may return the caller late but
      // never early.
      EXPECT_GE(took, std::chrono::milliseconds(c.timesOutAfterMs));
      server->openGate();
    }
    // The next case closes the gate again, and a worker of this case still on its way must not be
    // caught behind it.
    waitIdle(app(key));
  }
}

// Runs n callers at once; each gets its own limit.
struct CallerResult {
  TokenRecord record;
  std::chrono::steady_clock::duration took{};
  int limitMs = 0;
};

// The result vector has its full size before the first thread starts, so references into it stay
// valid, and each thread writes only its own element. The limits are computed on the calling
// thread, so limitOf needs no locking.
std::vector<CallerResult> callTogether(RiskApp& target, int n,
                                       const std::function<int(int)>& limitOf,
                                       const std::function<void()>& whileRunning = nullptr) {
  std::vector<CallerResult> results(n);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    results[i].limitMs = limitOf(i);
    threads.emplace_back([&, i] {
      // Each thread reports in and then spins until all are present. Without this the first could
      // finish before the last was created, and the calls would not compete.
      ++ready;
      while (!go.load()) std::this_thread::yield();
      const auto start = std::chrono::steady_clock::now();
      results[i].record =
          getToken(target, withLimit(std::to_string(results[i].limitMs).c_str()), false);
      results[i].took = std::chrono::steady_clock::now() - start;
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  if (whileRunning) whileRunning();
  return results;
}

TEST_F(TokenTest, SingleFlightWithTheServerHeldBack) {
  constexpr int kCallers = 64;
  server->closeGate();
  testing::internal::CaptureStderr();
  // Every caller is back while the one exchange is still held at the gate.
  const std::vector<CallerResult> results =
      callTogether(app(), kCallers, [](int i) { return 1 + (i % 16) * 10; });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(server->postCount(), 1u);
  // One caller starts the fetch, and the other 63 find it running.
  EXPECT_EQ(countLines(log, "some other thread already here, we will wait here for result"),
            static_cast<size_t>(kCallers - 1));
  // All 64 are counted here, because the caller that started the fetch waits for its result like
  // the rest.
  EXPECT_EQ(countLines(log, "timeout !"), static_cast<size_t>(kCallers));
  for (const CallerResult& r : results) {
    EXPECT_EQ(r.record.state, TOKEN_NONE);
    EXPECT_GE(r.took, std::chrono::milliseconds(r.limitMs)) << "a wake-up ended the wait early";
  }
  server->openGate();
  waitIdle(app());
  EXPECT_EQ(server->postCount(), 1u);
  // The late result is already in the cache, so even a 1 ms limit is enough and no new request is
  // made.
  EXPECT_EQ(getToken(app(), withLimit("1"), false).token, "server-token-1");
  EXPECT_EQ(server->postCount(), 1u);
}

TEST_F(TokenTest, WithTheServerFailingAtOnceNobodyWaitsOutTheLimit) {
  server->set(ScriptedServer::kNoReply);
  testing::internal::CaptureStderr();
  // The number of posts is not checked here: a degraded result is not cached, so a caller arriving
  // after a publish starts a fetch of its own.
  const std::vector<CallerResult> results = callTogether(app(), 64, [](int) { return 30000; });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(log, "timeout !"), 0u);
  for (const CallerResult& r : results) {
    EXPECT_EQ(r.record.state, TOKEN_DEGRADED);
    EXPECT_EQ(r.record.errorCode, -1001);
    // Half the limit is a wide margin, but a caller that missed its wake-up would take the full
    // 30000 ms.
    EXPECT_LT(r.took, std::chrono::milliseconds(15000)) << "waited for a publish that had happened";
  }
}

// Runs the body on the caller's own thread and reports success afterwards, which makes the publish
// happen before the start call even returns.
bool runInline(ThreadBody body, void* arg) {
  body(arg);
  return true;
}

bool refuseToStart(ThreadBody, void*) { return false; }

TEST_F(TokenTest, AWorkerThatPublishesBeforeItsStarterWaitsDoesNotStrandIt) {
  // The worker runs to its publish before the starter reaches its wait.
  setThreadStarterForTesting(&runInline);
  server->set(ScriptedServer::kNoReply);
  testing::internal::CaptureStderr();
  // The wake-up is sent while nobody is waiting and is lost. The starter has to see from the
  // shared state that the result is there; waiting for a signal alone would last the full 30000
  // ms.
  const TokenRecord got = getToken(app(), withLimit("30000"), false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.state, TOKEN_DEGRADED);
  EXPECT_EQ(countLines(log, "timeout !"), 0u);
}

TEST_F(TokenTest, AFailedWorkerStartLeavesTheAppAbleToTryAgain) {
  setThreadStarterForTesting(&refuseToStart);
  testing::internal::CaptureStderr();
  const TokenRecord got = getToken(app(), withLimit("30000"), false);
  const std::string log = testing::internal::GetCapturedStderr();
  // With no worker there will be no result, so the call ends with an empty record and does not
  // degrade.
  EXPECT_EQ(got.state, TOKEN_NONE);
  EXPECT_EQ(countLines(log, "fail to create sub thread, notify other waiting threads"), 1u);
  EXPECT_EQ(server->postCount(), 0u);
  {
    MutexLock lock(app().tokenMutex);
    // A flag left set would make every later call wait for a worker that was never started.
    EXPECT_FALSE(app().fetchBusy);
  }
  setThreadStarterForTesting(nullptr);
  // The same app recovers as soon as threads can be started again, with no reset in between.
  EXPECT_EQ(getToken(app(), withLimit("30000"), false).state, TOKEN_FROM_SERVER);
}

TEST_F(TokenTest, ManyRoundsOfTheSameRace) {
  // Callers racing the publish of a fast worker, many times over (TSan
  // watches the token members and the wait).
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    // Good rounds end in a cached token, while failing ones let late callers start further
    // fetches, so both ways through the race get exercised.
    server->set(round % 2 == 0 ? ScriptedServer::kToken : ScriptedServer::kNoReply);
    // A key of its own per round keeps a token from an earlier round from answering the calls.
    RiskApp& target = app("race-" + std::to_string(round));
    const std::vector<CallerResult> results = callTogether(target, 8, [](int) { return 30000; });
    for (const CallerResult& r : results) {
      // The record may come from the server, the store or a degrade, depending on who wins the
      // race. An empty one would mean that a caller timed out or missed the result.
      EXPECT_NE(r.record.state, TOKEN_NONE) << "round " << round;
    }
    // The next round changes the server's behaviour, so no worker of this round may still be in an
    // exchange.
    waitIdle(target);
  }
}

}  // namespace
}  // namespace risk
