// The device summary and the scene data as member tables: which host value,
// property, stored value, event-list value and token record becomes which
// member, under which condition, and in what order later members replace
// earlier ones; and the scene export's cipher.
#include "core/device_summary.h"

#include "collect/collected_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "core/core_test_support.h"
#include "core/situation.h"
#include "core/token.h"
#include "core/worker_thread.h"
#include "crypto/block_cipher.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "events/android_event_list.h"
#include "events/detected_names.h"
#include "events/privacy_mask.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::countLines;
using test::ScriptedServer;
using test::SharedStore;
using test::TestSdk;

// app() and storeEntry() must share this key: stored names begin with it and a colon, so under
// another key the context would not see the entries.
constexpr char kKey[] = "summary-key";

// Counts the parts of a token split at '!', empty ones included: "deg!key!sig!v" has three marks
// and gives 4, a text without a mark gives 1, and so does an empty text.
size_t degradeParts(const std::string& token) {
  size_t parts = 1;
  for (char c : token) parts += c == '!' ? 1 : 0;
  return parts;
}

// The time the event list reads. It moves only when a test sets it, so events can age while token
// expiry goes on following nowMillis().
std::atomic<int64_t> gListClock{0};
int64_t listClock() { return gListClock.load(); }

// The sources read the fixture's maps and members at the moment of each call, so a test may change
// them between two builds. Contexts, store and server are shared by all builds of one test, and so
// is whatever they have already kept.
class DeviceDataTest : public ::testing::Test {
 protected:
  // A set mask bit permits a value and a clear one withholds it, so both bits are set here for the
  // tests that expect the identifiers. The list clock starts at the current time, which gives
  // newly added events an age of zero.
  DeviceDataTest() : events(EventList::BroadcastFn(), eventHost) {
    gListClock = nowMillis();
    events.setClock(&listClock);
    setPrivacyMask(kAndroidIdMaskBit | kMacAddressMaskBit);
  }
  // The mask and the thread starter are process-wide and would leak into the next test. This body
  // runs before the members are destroyed, so the starter is already cleared when the SDK waits
  // for its workers.
  ~DeviceDataTest() override {
    setPrivacyMask(0);
    setThreadStarterForTesting(nullptr);
  }

  // Every callback captures the fixture and the event list is passed by address, so the result
  // must not be used after the fixture is gone. A name missing from a map reads as empty text,
  // which is how a test leaves a source unset.
  DeviceSources sources() {
    DeviceSources s;
    s.hostText = [this](const char* method) {
      auto it = host.find(method);
      return it == host.end() ? std::string() : it->second;
    };
    s.androidId = [this] {
      // The value passes through the fixture's cache: once fetched, a later change of the host
      // text shows only after androidIdOnce is replaced.
      return hostValueOnce(
          kAndroidIdMaskBit, [this] { return host["fef56a0"]; }, *androidIdOnce);
    };
    s.macAddress = [this] {
      return hostValueOnce(
          kMacAddressMaskBit, [this] { return host["f4770a0"]; }, *macOnce);
    };
    s.remoteToolName = [this] { return remoteTool; };
    s.property = [this](const char* name) {
      auto it = properties.find(name);
      return it == properties.end() ? std::string() : it->second;
    };
    s.events = &events;
    return s;
  }

  RiskApp& app() { return sdk->appFor(kKey); }
  // Writes straight to the map behind the SDK, under names such as "summary-key:" plus the entry
  // name. An empty value removes the entry.
  void storeEntry(const std::string& name, const std::string& value) {
    store->put(std::string(kKey) + ":" + name, value);
  }

  // Goes through the produced text, so each use also checks that the summary is valid JSON. Member
  // order is lost in parsing; only the test comparing the whole text covers that.
  JsonValue summaryOf(const TokenRecord& record) {
    JsonValue parsed;
    EXPECT_TRUE(jsonParse(buildDeviceSummary(app(), record, sources()), &parsed));
    return parsed;
  }

  // The builder fills an object passed by reference, so the scene needs no parsing and its members
  // are checked as they were set.
  JsonValue sceneOf(const OptionMap& options) {
    JsonValue scene;
    buildSceneJson(app(), options, scene, sources());
    return scene;
  }

  // The expiry is one minute ahead of the real clock, so the token stays usable while a test moves
  // only the list clock.
  static TokenRecord usableToken(const std::string& text) {
    TokenRecord record;
    record.state = TOKEN_FROM_SERVER;
    record.token = text;
    record.expiryMs = static_cast<uint64_t>(nowMillis()) + 60000;
    return record;
  }

  // Every source holding a distinct value.
  void fillEverything() {
    // Each value repeats the name of its method, so the expected texts show which method feeds
    // which member: "v-f664d69" under K333 came from "f664d69".
    const char* methods[] = {"fd7fd33", "f4bb4fd", "fee4375", "f7404f8", "f85b388", "fbabaa8",
                             "f4f0bb3", "fb417f2", "f28933f", "fa7a091", "f88e8c0", "f7188e1",
                             "f815fea", "f664d69", "fef56a0", "f4770a0"};
    for (const char* m : methods) host[m] = std::string("v-") + m;
    // A number, a null and an empty string: all three reach the summary with their types kept, and
    // the 5 replaces the isProxy text that "fd7fd33" supplied.
    host["fc98f3d"] = "{\"isProxy\": 5, \"riskFlag\": null, \"empty\": \"\"}";
    // Only "acc" gets through from this object: "count" is not a string and "nul" holds the text
    // "null", so neither appears in the expected summary.
    host["f822f4e"] = "{\"acc\": \"on\", \"count\": 3, \"nul\": \"null\"}";
    host["f13a96a"] = "{\"sel\": \"yes\"}";
    properties["ro.product.model"] = "Model X";
    properties["ro.product.brand"] = "Brand Y";
    // This property shows only in the scene, as K137; the summary has no member for it.
    properties["ro.debuggable"] = "0";
    remoteTool = "mirrortool";
    size_t count = 0;
    const DetectedToolName* names = detectedToolNames(&count);
    // The table of names has to hold an entry before names[0] is read below.
    ASSERT_GT(count, 0u);
    events.add(names[0].type, names[0].code, "tool seen");
    events.add(EVENT_ROOT, 1, "su");                 // derived K136
    events.add(EVENT_JAVA_STATE, 3, "remote desk");  // K3211 text
    events.add(EVENT_JAVA_STATE, 1, "call");         // phone-call mark
    storeEntry(kSceneEntry, "checkout");
    storeEntry(kSituationUpTimeEntry, "1700000000000");
    storeEntry(kSituationErrorCountEntry, "2");
  }

  std::map<std::string, std::string> host;
  std::map<std::string, std::string> properties;
  std::string remoteTool;
  // Held by pointer so that a test can swap in an empty cache and have the host asked again.
  std::unique_ptr<OnceValue> androidIdOnce{new OnceValue()};
  std::unique_ptr<OnceValue> macOnce{new OnceValue()};
  test::FakeHostBridge eventHost;
  // Declared after eventHost because the constructor takes that bridge, which must exist first and
  // be destroyed later.
  AndroidEventList events;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>();
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  // Declared last and so destroyed first: its destructor waits for running workers while the maps,
  // the caches and the event list still exist.
  std::unique_ptr<TestSdk> sdk{new TestSdk(store, server)};
};

// Compares the whole text, so an extra, missing or renamed member fails as surely as a wrong
// value.
TEST_F(DeviceDataTest, SummaryWithEverySourceSet) {
  fillEverything();
  const std::string text = buildDeviceSummary(app(), usableToken("tok-1"), sources());
  // Members stand in byte order of their names, capitals before '_' before small letters, hence
  // "isVirtualApp" ahead of "is_active". K350 and isFrameAttack are taken from the list itself, so
  // their place and quoting are tested here rather than their content.
  const std::string expected =
      std::string("{") +
      "\"K131\": \"6\", \"K136\": \"11\", \"K3001\": \"2\", \"K3002\": \"1700000000000\", "
      "\"K3211\": \"true\", \"K3211-s\": \"remote desk\", \"K333\": \"v-f664d69\", "
      "\"K350\": " +
      jsonDump(JsonValue(events.eventsJson())) +
      ", "
      "\"acc\": \"on\", \"android_id\": \"v-fef56a0\", \"build_fingerprint\": \"v-fee4375\", "
      "\"deviceType\": \"Model X\", \"empty\": \"\", \"http_agent\": \"v-f7404f8\", "
      "\"isAdbDebug\": \"v-f85b388\", \"isApkDebuggable\": \"v-f815fea\", "
      "\"isBatteryCharge\": \"v-fa7a091\", \"isCloudPhone\": \"true\", \"isCloudSimulator\": "
      "\"true\", "
      "\"isFasten\": \"true\", \"isFrameAttack\": " +
      jsonDump(JsonValue(events.detectedNamesJoined())) +
      ", "
      "\"isGroupControl\": \"true\", \"isPhoneCallWithinFM\": \"1\", \"isProxy\": 5, "
      "\"isScreenRead\": \"true\", \"isSimulateGPS\": \"v-f7188e1\", \"isVirtualApp\": "
      "\"v-f28933f\", "
      "\"is_active\": \"true\", \"last_fail_times\": \"2\", \"last_report_time\": "
      "\"1700000000000\", "
      "\"macAddress\": \"v-f4770a0\", \"os_type\": \"0\", \"producer\": \"Brand Y\", \"riskFlag\": "
      "null, "
      "\"scene\": \"checkout\", \"sel\": \"yes\", \"steadId\": \"tok-1\", \"version\": "
      "\"v7_3_14r_df6398ec\", "
      "\"vpn\": \"v-f4bb4fd\"}";
  EXPECT_EQ(text, expected);
}

TEST_F(DeviceDataTest, SummaryMembersAndTheirConditions) {
  struct Case {
    const char* name;
    const char* method;  // host method whose text is set (null: none)
    const char* text;
    const char* member;
    const char* value;  // null: the member is absent
  };
  // Three rules are told apart. Text members vanish for empty text and for "null". Flag members
  // look only at emptiness, so even "0" gives "true". Members read from the store stay present
  // without an entry, as "" or, for the scene, "default".
  const Case cases[] = {
      {"empty text", "fd7fd33", "", "isProxy", nullptr},
      {"null text", "fd7fd33", "null", "isProxy", nullptr},
      {"text", "fd7fd33", "http", "isProxy", "http"},
      {"\"0\" still counts", "fbabaa8", "0", "isCloudPhone", "true"},
      {"\"null\" is not empty", "fbabaa8", "null", "isCloudPhone", "true"},
      {"empty flag text", "fbabaa8", "", "isCloudPhone", nullptr},
      {"cloud simulator", "f4f0bb3", "x", "isCloudSimulator", "true"},
      {"group control", "fb417f2", "x", "isGroupControl", "true"},
      {"fasten", "f88e8c0", "x", "isFasten", "true"},
      {"input devices", "f664d69", "kbd", "K333", "kbd"},
      {"input devices null", "f664d69", "null", "K333", nullptr},
      {"no events list entries", nullptr, nullptr, "K350", nullptr},
      {"no scene stored", nullptr, nullptr, "scene", "default"},
      {"no report time stored", nullptr, nullptr, "last_report_time", ""},
      {"no report time stored (K3002)", nullptr, nullptr, "K3002", ""},
      {"no count stored", nullptr, nullptr, "K3001", ""},
      {"no tool", nullptr, nullptr, "isScreenRead", nullptr},
      {"no call", nullptr, nullptr, "isPhoneCallWithinFM", nullptr},
      {"no JSON host text", "fc98f3d", "[1, 2]", "isProxy", nullptr},
      {"string members only", "f822f4e", "{\"n\": 1, \"s\": \"t\"}", "n", nullptr},
      {"string members merge", "f822f4e", "{\"n\": 1, \"s\": \"t\"}", "s", "t"},
      {"a later merge replaces", "f13a96a", "{\"is_active\": \"no\"}", "is_active", "no"},
  };
  // Only the host texts are reset between rows; events and store stay empty throughout, which the
  // rows about missing entries rely on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear();
    if (c.method != nullptr) host[c.method] = c.text;
    const JsonValue summary = summaryOf(usableToken("t"));
    const JsonValue* member = summary.find(c.member);
    if (c.value == nullptr) {
      EXPECT_EQ(member, nullptr) << jsonDump(summary);
    } else {
      // Ends the test on a missing member, since the next line dereferences the pointer.
      ASSERT_NE(member, nullptr) << jsonDump(summary);
      EXPECT_EQ(*member, JsonValue(c.value));
    }
  }
}

// Members of the host object are merged after the built-in ones and keep their JSON type: the
// isProxy text becomes a boolean, os_type turns from the text "0" into the number 7, and a nested
// object is carried over whole.
TEST_F(DeviceDataTest, HostObjectMembersReplaceEarlierOnesKeepingTheirType) {
  host["fd7fd33"] = "from-proxy-getter";
  host["fc98f3d"] = "{\"isProxy\": true, \"vpn\": {\"a\": [1]}, \"os_type\": 7}";
  const JsonValue summary = summaryOf(usableToken("t"));
  EXPECT_EQ(summary["isProxy"], JsonValue(true));
  EXPECT_EQ(jsonDump(summary["vpn"]), "{\"a\": [1]}");
  EXPECT_EQ(summary["os_type"], JsonValue(7));
}

TEST_F(DeviceDataTest, PrivacyMaskWithholdsTheIdentifiers) {
  host["fef56a0"] = "android-id";
  host["f4770a0"] = "02:00:00:00:00:01";
  struct Case {
    uint64_t mask;
    bool androidId;
    bool mac;
  };
  // The rows share the fixture's caches, so their order matters. The first row must not leave an
  // empty value behind that later rows would then see, and the last one shows that the mask is
  // applied even when a value is already cached.
  const Case cases[] = {
      {0, false, false},
      {kAndroidIdMaskBit, true, false},
      {kMacAddressMaskBit, false, true},
      {kAndroidIdMaskBit | kMacAddressMaskBit, true, true},
      {0, false, false},  // cached values are withheld again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask));
    setPrivacyMask(c.mask);
    const JsonValue summary = summaryOf(usableToken("t"));
    EXPECT_EQ(summary.find("android_id") != nullptr, c.androidId);
    EXPECT_EQ(summary.find("macAddress") != nullptr, c.mac);
  }
}

// The fetcher returns its own call count, so a second fetch would show as "2". With the mask
// cleared the result is empty although "1" is cached, and the count stays at 1.
TEST_F(DeviceDataTest, OnceValuesAreFetchedOncePerCache) {
  int fetches = 0;
  OnceValue once;
  EXPECT_EQ(hostValueOnce(
                kAndroidIdMaskBit, [&] { return std::to_string(++fetches); }, once),
            "1");
  EXPECT_EQ(hostValueOnce(
                kAndroidIdMaskBit, [&] { return std::to_string(++fetches); }, once),
            "1");
  setPrivacyMask(0);
  EXPECT_EQ(hostValueOnce(
                kAndroidIdMaskBit, [&] { return std::to_string(++fetches); }, once),
            "");
  EXPECT_EQ(fetches, 1);
}

TEST_F(DeviceDataTest, SummaryTokenMember) {
  const uint64_t now = static_cast<uint64_t>(nowMillis());
  struct Case {
    const char* name;
    TokenState state;
    const char* token;
    uint64_t expiry;
    bool present;
  };
  // Only the first two rows have a usable token: state from server or store, and an expiry still
  // ahead. now - 1 has already passed when the summary is built.
  const Case cases[] = {
      {"usable", TOKEN_FROM_SERVER, "tok", now + 60000, true},
      {"from the store", TOKEN_FROM_STORE, "tok", now + 60000, true},
      {"expired", TOKEN_FROM_SERVER, "tok", now - 1, false},
      {"degraded", TOKEN_DEGRADED, "deg!key!sig!v", 0, false},
      {"none", TOKEN_NONE, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenRecord record;
    record.state = c.state;
    record.token = c.token;
    record.expiryMs = c.expiry;
    // Captured anew for each row, because the check below counts the log lines of a single build.
    testing::internal::CaptureStderr();
    const JsonValue summary = summaryOf(record);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(summary.find("steadId") != nullptr, c.present);
    // An unusable token is logged exactly once, and the expired and the absent token give the same
    // line as a degraded one.
    EXPECT_EQ(countLines(log, "E/Risk: degrade token detected"), c.present ? 0u : 1u);
    EXPECT_EQ(summary["is_active"], JsonValue("true")) << "the rest is built as usual";
  }
}

TEST_F(DeviceDataTest, PhoneCallMarkAge) {
  events.add(EVENT_JAVA_STATE, 1, "call");
  const int64_t mark = gListClock.load();
  // The mark counts for five minutes, end excluded: at 299999 ms it is still present, at 300000 ms
  // it is gone. An age of -1, with the clock set back behind the mark, does not count either.
  const std::pair<int64_t, bool> cases[] = {
      {10000, true}, {299999, true}, {300000, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mark age " + std::to_string(c.first));
    // Moves only the list's time; the token made on the next line still gets its expiry from the
    // real clock.
    gListClock = mark + c.first;
    EXPECT_EQ(summaryOf(usableToken("t")).find("isPhoneCallWithinFM") != nullptr, c.second);
    EXPECT_EQ(sceneOf({}).find("K340") != nullptr, c.second);
  }
}

TEST_F(DeviceDataTest, SceneWithEverySourceSet) {
  fillEverything();
  // With this token and a time of now in the store, steadId is "stored-tok" and not the server's
  // "server-token-1".
  storeEntry(kTokenEntry, "stored-tok");
  storeEntry(kTokenTimeEntry, std::to_string(nowMillis()));
  const int64_t before = nowMillis();
  // Options starting with KEY_ or PRIVATE_ are left out of the scene. The others appear with the
  // prefix "user_", even when their value is empty, as "blank" shows.
  JsonValue scene = sceneOf({{"KEY_X", "1"}, {"PRIVATE_Y", "2"}, {"color", "blue"}, {"blank", ""}});
  const int64_t after = nowMillis();
  // The timestamp is decimal text in milliseconds. It differs on every run, so it is checked
  // against the times read around the call and then removed before the exact comparison.
  const int64_t stamp = std::stoll(scene["timestamp"].getString());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  scene.erase("timestamp");
  // The same sources as in the summary under other names: "fee4375" is build_fingerprint there and
  // K13 here. The members of the three host objects are not merged into the scene, so K70 keeps
  // the plain text of "fd7fd33".
  const std::string expected =
      std::string("{") +
      "\"K100\": \"v-f7404f8\", \"K13\": \"v-fee4375\", \"K131\": \"6\", \"K136\": \"11\", "
      "\"K137\": \"0\", "
      "\"K139\": " +
      jsonDump(JsonValue(events.detectedNamesJoined())) +
      ", "
      "\"K18\": \"Model X\", \"K19\": \"Brand Y\", \"K3000\": \"checkout\", \"K3002\": "
      "\"1700000000000\", "
      "\"K320\": \"v-f85b388\", \"K321\": \"true\", \"K3211\": \"true\", \"K3211-s\": \"remote "
      "desk\", "
      "\"K322\": \"true\", \"K323\": \"true\", \"K324\": \"true\", \"K325\": \"v-f28933f\", "
      "\"K326\": \"v-fa7a091\", \"K327\": \"true\", \"K328\": \"v-f7188e1\", \"K329\": "
      "\"v-f815fea\", "
      "\"K340\": \"1\", \"K350\": " +
      jsonDump(JsonValue(events.eventsJson())) +
      ", "
      "\"K56\": \"v-fef56a0\", \"K70\": \"v-fd7fd33\", \"K72\": \"v-f4bb4fd\", \"K77\": "
      "\"v-f4770a0\", "
      "\"K8\": \"v7_3_14r_df6398ec\", \"os_type\": \"0\", \"steadId\": \"stored-tok\", "
      "\"user_blank\": \"\", \"user_color\": \"blue\"}";
  EXPECT_EQ(jsonDump(scene), expected);
}

TEST_F(DeviceDataTest, SceneMembersAndTheirConditions) {
  struct Case {
    const char* name;
    const char* method;
    const char* text;
    const char* member;
    const char* value;  // null: absent
  };
  const Case cases[] = {
      {"null host text", "fee4375", "null", "K13", nullptr},
      {"empty host text", "fee4375", "", "K13", nullptr},
      {"\"null\" still flags K322", "fbabaa8", "null", "K322", "true"},
      {"empty flag text", "fbabaa8", "", "K322", nullptr},
      {"no scene stored", nullptr, nullptr, "K3000", "default"},
      {"no report time stored", nullptr, nullptr, "K3002", ""},
      {"no tool", nullptr, nullptr, "K321", nullptr},
      {"no events", nullptr, nullptr, "K350", nullptr},
      {"null once-value", "fef56a0", "null", "K56", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear();
    // Earlier rows have already read this value through the cache; a new one makes sure that the
    // last row's "null" is really fetched.
    androidIdOnce.reset(new OnceValue());
    if (c.method != nullptr) host[c.method] = c.text;
    const JsonValue scene = sceneOf({});
    const JsonValue* member = scene.find(c.member);
    if (c.value == nullptr) {
      EXPECT_EQ(member, nullptr) << jsonDump(scene);
    } else {
      ASSERT_NE(member, nullptr) << jsonDump(scene);
      EXPECT_EQ(*member, JsonValue(c.value));
    }
  }
}

// The flag depends on the event alone, while its text follows the rule for host texts and is
// dropped when it reads "null".
TEST_F(DeviceDataTest, SceneRemoteDeskTextNullKeepsOnlyTheFlag) {
  events.add(EVENT_JAVA_STATE, 4, "null");
  const JsonValue scene = sceneOf({});
  EXPECT_EQ(scene["K3211"], JsonValue("true"));
  EXPECT_EQ(scene.find("K3211-s"), nullptr);
}

// Reports that no thread could be started, so no worker comes to run and fetch a token.
bool refuseToStart(ThreadBody, void*) { return false; }

TEST_F(DeviceDataTest, SceneTokenMember) {
  // A usable token from the server.
  EXPECT_EQ(sceneOf({{"KEY_DELAY_MS_TIME", "30000"}})["steadId"], JsonValue("server-token-1"));
  // Only a degrade token: it is the scene's token.
  RiskApp& failing = sdk->appFor("failing");
  // Set after the first context has its token. The new key "failing" has none stored, so without a
  // reply only a degrade token is left, recognised by its four parts.
  server->set(ScriptedServer::kNoReply);
  JsonValue degraded;
  buildSceneJson(failing, {{"KEY_DELAY_MS_TIME", "30000"}}, degraded, sources());
  EXPECT_EQ(degradeParts(degraded["steadId"].getString()), 4u) << jsonDump(degraded);
  // No token at all.
  setThreadStarterForTesting(&refuseToStart);
  // A third key, again without a stored token; as no worker can start either, the member is left
  // out instead of being set to empty text.
  JsonValue none;
  buildSceneJson(sdk->appFor("none"), {}, none, sources());
  EXPECT_EQ(none.find("steadId"), nullptr) << jsonDump(none);
  // The clear option does not force a fetch for the scene.
  setThreadStarterForTesting(nullptr);
  // The context of sceneOf() got its token in the first step, so any further post would have to
  // come from the clear option.
  const size_t posts = server->postCount();
  sceneOf({{"PRIVATE_CLEAR_TOKEN", "1"}});
  EXPECT_EQ(server->postCount(), posts);
}

// A context whose scene data is fixed, so that two exports differ only by
// their extra texts.
class FixedSceneApp : public RiskApp {
 public:
  FixedSceneApp(const std::string& key, RiskSdk* sdk) : RiskApp(key, sdk) {}
  // Replaces the base version without calling it, so there is no timestamp to make two exports
  // differ. The members are set in the opposite order to the expected text, since the dump sorts
  // them by name.
  void buildSceneData(const std::string&, const OptionMap&, JsonValue& scene) override {
    scene.set("steadId", JsonValue("tok"));
    scene.set("K3000", JsonValue("default"));
  }
};

// Undoes an export step by step: base64 first, then AES and its padding. The key is rebuilt here
// rather than taken from sceneKeyText(), so an error in that function cannot cancel itself out.
// The 32 hex characters serve as key bytes as they stand, which makes a 256-bit key and not the 16
// bytes of the digest.
std::string decipherScene(const std::string& exported, const std::string& appKey,
                          const std::string& extra) {
  const std::string key = md5Hex(appKey + extra + appKey);
  return AES_ECB_Decrypt_pkcs7unpadding(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                        base64Decode(exported));
}

TEST_F(DeviceDataTest, ExportsUnderKeysOfTheirExtraTexts) {
  // Must be set before the first appFor("scene-key"), which is when the context is made.
  sdk->appFactory = [](const std::string& key, RiskSdk* owner) {
    return new FixedSceneApp(key, owner);
  };
  RiskApp& fixed = sdk->appFor("scene-key");
  const std::string first = exportSceneData(fixed, "extra-1", {});
  const std::string second = exportSceneData(fixed, "extra-2", {});
  // ECB uses no random start value, so equal data under equal keys would give equal text; the
  // difference here comes from the extra texts in the key.
  EXPECT_NE(first, second);
  const std::string json = "{\"K3000\": \"default\", \"steadId\": \"tok\"}";
  EXPECT_EQ(decipherScene(first, "scene-key", "extra-1"), json);
  EXPECT_EQ(decipherScene(second, "scene-key", "extra-2"), json);
  EXPECT_EQ(sceneKeyText("scene-key", "extra-1"), md5Hex("scene-keyextra-1scene-key"));
  // The key text must be lower-case hex, because its characters themselves are the key and
  // capitals would give a different one.
  EXPECT_EQ(sceneKeyText("scene-key", "extra-1").find_first_not_of("0123456789abcdef"),
            std::string::npos);
  // The base context adds nothing: an empty object, still enciphered.
  RiskSdk plain;
  // With an empty extra text the key is the digest of "kk". The two bytes of "{}" are padded with
  // fourteen more to fill one block of 16.
  EXPECT_EQ(decipherScene(exportSceneData(plain.appFor("k"), "", {}), "k", ""), "{}");
}

}  // namespace
}  // namespace risk
