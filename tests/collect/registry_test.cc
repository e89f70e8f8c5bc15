// The built-in registry: its 41 entries in order with their sources, and the
// collection run over it (deny list, "K300", user options).
#include "collect/builtin_collectors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "collect/collected_values.h"
#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "crypto/block_cipher.h"
#include "crypto/encoding.h"
#include "events/privacy_mask.h"
#include "fake_target.h"
#include "platform/android/system_properties.h"
#include "platform/properties.h"
#include "risk_config.h"

namespace risk {
namespace {

// One row per registry entry, matched to the registry by position. A null hostMethod marks a
// collector that is more than a plain call to one host method; a null key beside a set hostMethod
// means the host's reply is read as a JSON object rather than stored as one value.
struct Expected {
  const char* name;
  const char* hostMethod;  // host collectors
  const char* key;         // host-value collectors
};

// The registration order, as the fingerprint's consumers rely on it.
const Expected kExpected[] = {
    {"detect_android_selenium", "f13a96a", nullptr},
    {"event_history", nullptr, nullptr},
    {"read_usb_state", "f43b146", "K252"},
    {"gps_location", "fb1b846", nullptr},
    {"inject_frame", nullptr, nullptr},
    {"device_ids", nullptr, nullptr},
    {"device_ids_ext", nullptr, nullptr},
    {"telephone_info", "fa507ea", nullptr},
    {"wifi_info", nullptr, nullptr},
    {"bs_info", "fc801c1", nullptr},
    {"setting_info", "fd1ba48", nullptr},
    {"audio_info", "f9eb9cf", nullptr},
    {"battery_info", "f83f456", nullptr},
    {"rom_info", nullptr, nullptr},
    {"native_properties", nullptr, nullptr},
    {"hard_id_list", nullptr, nullptr},
    {"app_info", "f905e9d", nullptr},
    {"build_strs", "f6e60da", nullptr},
    {"cpu_info", nullptr, nullptr},
    {"fonts_hash", nullptr, nullptr},
    {"gpu_info", "f525577", nullptr},
    {"mem_info", nullptr, nullptr},
    {"proxy_info", nullptr, nullptr},
    {"mac_from_native", nullptr, nullptr},
    {"mac_list", nullptr, nullptr},
    {"bt_info", nullptr, nullptr},
    {"user_agent", "f7404f8", "K100"},
    {"sensor_info", "f562b64", "K120-md5"},
    {"screen_info", "f8ee83d", nullptr},
    {"process_name", "f0ea7a1", "K6"},
    {"local_ip_address", "ff0ff68", nullptr},
    {"app_sign_md5", "f47add0", "K7"},
    {"qz_risk_sdk_version", nullptr, nullptr},
    {"uuid", nullptr, nullptr},
    {"times_info", nullptr, nullptr},
    {"app_list", "fe53547", "K1"},
    {"risk_app", "fc98f3d", nullptr},
    {"accessibility_list", "f822f4e", nullptr},
    {"collect_kernel_modules", nullptr, nullptr},
    {"privacy_allow_list", nullptr, nullptr},
    {"input_devices", "f664d69", "K333"},
};

// The host methods each collector calls, with the mask allowing everything.
struct HostUse {
  // Must repeat a name from kExpected. A collector with neither a hostMethod there nor a row here
  // is expected to call no host method at all.
  const char* name;
  std::vector<std::string> methods;
} const kHostUses[] = {
    {"device_ids", {"f1578e2", "fef56a0"}},
    {"device_ids_ext", {"f50e08d"}},
    {"wifi_info", {"f55da6d"}},
    {"mem_info", {"f723eb4"}},
    {"proxy_info", {"f2cd759", "f4bb4fd", "fd7fd33"}},
    {"mac_list", {"f4770a0"}},
    {"bt_info", {"f9c88c1"}},
    {"times_info", {"fb58283"}},
};

// Checks the registry and the raw table against the same rows, so the two views of the built-in
// collectors cannot drift apart.
TEST(BuiltinRegistry, NamesInOrderWithTheirSources) {
  CollectorRegistry registry;
  registerBuiltinCollectors(registry);
  const auto& entries = registry.entries();
  // Fatal on purpose: the loop below uses the registry's index on kExpected and on the table, so
  // the sizes must agree before it starts.
  ASSERT_EQ(entries.size(), sizeof kExpected / sizeof kExpected[0]);
  size_t count = 0;
  const BuiltinCollector* table = builtinCollectors(&count);
  ASSERT_EQ(count, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, kExpected[i].name) << "entry " << i + 1;
    EXPECT_EQ(entries[i].context, nullptr);
    EXPECT_TRUE(static_cast<bool>(entries[i].fn));
    EXPECT_STREQ(table[i].name, kExpected[i].name);
    // Null becomes an empty string on both sides, because building a std::string from a null
    // pointer is undefined.
    EXPECT_EQ(table[i].hostMethod == nullptr ? "" : std::string(table[i].hostMethod),
              kExpected[i].hostMethod == nullptr ? "" : std::string(kExpected[i].hostMethod))
        << kExpected[i].name;
    EXPECT_EQ(table[i].key == nullptr ? "" : std::string(table[i].key),
              kExpected[i].key == nullptr ? "" : std::string(kExpected[i].key))
        << kExpected[i].name;
  }
}

// Every host collector calls its method once and writes what the host
// returned: a host value under its key, a host JSON object's string members.
TEST(BuiltinRegistry, HostCollectorsCallTheirMethod) {
  CollectorRegistry registry;
  registerBuiltinCollectors(registry);
  for (size_t i = 0; i < registry.entries().size(); ++i) {
    const Expected& expected = kExpected[i];
    if (expected.hostMethod == nullptr) continue;
    test::FakeTarget app;
    // For gps_location the reply is {"h_gps_location":"v","n":1}. Naming the member after the
    // collector ties the result to this reply, and the numeric n must be dropped because only
    // string members are copied.
    app.host[expected.hostMethod] =
        expected.key != nullptr ? "value"
                                : "{\"h_" + std::string(expected.name) + "\":\"v\",\"n\":1}";
    CollectedData data;
    registry.entries()[i].fn(app, data, nullptr);
    EXPECT_EQ(app.calls(expected.hostMethod), 1) << expected.name;
    // Together with the count above, this shows that the one call went to the expected method and
    // that no other method was called.
    EXPECT_EQ(app.totalHostCalls(), 1) << expected.name;
    if (expected.key != nullptr) {
      // Compares the whole map, so a stray extra key fails as well as a wrong value.
      EXPECT_EQ(data, (CollectedData{{expected.key, "value"}})) << expected.name;
    } else {
      EXPECT_EQ(data, (CollectedData{{"h_" + std::string(expected.name), "v"}})) << expected.name;
    }
    // Replies that must leave the data empty. The text "null" counts as no value even for
    // collectors with a key, while the array is skipped for them since it would be stored as
    // ordinary text.
    for (const char* bad : {"", "null", "[\"x\"]"}) {
      if (expected.key != nullptr && bad[0] == '[') continue;  // a host value is any text
      app.host[expected.hostMethod] = bad;
      CollectedData none;
      registry.entries()[i].fn(app, none, nullptr);
      EXPECT_TRUE(none.empty()) << expected.name << " with " << bad;
    }
  }
}

// Collectors of their own call only the host methods they read.
TEST(BuiltinRegistry, OtherCollectorsCallOnlyTheirHostMethods) {
  // Sets all 64 bits, so no collector is held back by the mask. The mask outlives this test, which
  // is why it is put back to 0 at the end.
  setPrivacyMask(~uint64_t{0});
  resetOnceValuesForTest();
  CollectorRegistry registry;
  registerBuiltinCollectors(registry);
  const char* path = std::getenv("PATH");
  // Copied into a string at once, because the setenv below may invalidate the pointer getenv
  // returned.
  const std::string savedPath = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent-risk-bin", 1);  // no child process finds its program
  for (size_t i = 0; i < registry.entries().size(); ++i) {
    if (kExpected[i].hostMethod != nullptr) continue;
    test::FakeTarget app;
    CollectedData data;
    registry.entries()[i].fn(app, data, nullptr);
    std::set<std::string> called;
    // Only the method names are kept, so this test checks which methods are called, not how often.
    for (const auto& entry : app.hostCalls) called.insert(entry.first);
    std::set<std::string> expected;
    for (const HostUse& use : kHostUses) {
      // Wrapping one side in std::string compares the text; two plain char pointers would compare
      // addresses.
      if (kExpected[i].name == std::string(use.name))
        expected.insert(use.methods.begin(), use.methods.end());
    }
    EXPECT_EQ(called, expected) << kExpected[i].name;
  }
  setenv("PATH", savedPath.c_str(), 1);
  setPrivacyMask(0);
  resetOnceValuesForTest();
}

// Builds a PRIVATE_BLACK option from names joined by "|". The 22 characters of
// "native_properties|uuid" are padded to 32 bytes and give 44 base64 characters. Empty input still
// yields one full padding block, so the option itself is not empty.
std::string denyList(const std::string& names) {
  static const char kKey[] = RISK_DENY_LIST_KEY;
  // The key is an array, so sizeof gives its length, and the 1 taken off leaves out the
  // terminating zero.
  return base64Encode(AES_ECB_Encrypt_pkcs7padding(reinterpret_cast<const uint8_t*>(kKey),
                                                   sizeof(kKey) - 1, names));
}

// The run over the built-in registry, with each collector seeing a fake
// application context, and the order of the collectors that ran.
class BuiltinRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkstemp replaces the X characters in place; afterwards it holds
    // the real path, which is saved for TearDown.
    char pattern[] = "/tmp/risk_props_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    const std::string props =
        "ro.product.model=Pixel 3\nro.debuggable=0\nro.build.version.sdk=28\nnet.dns1=8.8.8.8\n";
    ASSERT_EQ(write(fd, props.data(), props.size()), static_cast<ssize_t>(props.size()));
    close(fd);
    propsPath_ = pattern;
    const char* old = std::getenv("RISK_SYSTEM_PROPERTIES");
    savedProps_ = old != nullptr ? old : "";
    // The variable must point to the new file before the properties are reloaded, and the API
    // level is reset after that so it is not kept from the earlier properties.
    setenv("RISK_SYSTEM_PROPERTIES", propsPath_.c_str(), 1);
    android_standin::reloadSystemPropertiesForTest();
    resetApiLevelForTest();
    setPrivacyMask(0);  // no child processes in this test
    CollectorRegistry builtins;
    registerBuiltinCollectors(builtins);
    for (const CollectorEntry& entry : builtins.entries()) {
      // The name and function are copied and captured by value, since the local registry is gone
      // when SetUp returns while the wrappers live on in sdk_.
      const std::string name = entry.name;
      CollectorFn fn = entry.fn;
      sdk_.registerCollector(name,
                             [this, name, fn](CollectTarget&, CollectedData& data, void* context) {
                               // Logged before the collector runs, so ran_ holds the call order
                               // even for collectors that write nothing. The wrapper ignores the
                               // target the SDK passes and hands over app_ instead.
                               ran_.push_back(name);
                               fn(app_, data, context);
                             });
    }
    // These replies feed telephone_info and app_list, whose keys t1 and K1 the deny list test
    // looks for.
    app_.host["fa507ea"] = "{\"t1\":\"x\"}";
    app_.host["fe53547"] = "apps";
    app_.version = "v7";
  }
  void TearDown() override {
    setenv("RISK_SYSTEM_PROPERTIES", savedProps_.c_str(), 1);
    android_standin::reloadSystemPropertiesForTest();
    resetApiLevelForTest();
    unlink(propsPath_.c_str());
  }
  // Drops the values, so two runs can be compared by the keys they wrote even where a value
  // differs between them.
  std::set<std::string> keysOf(const CollectedData& data) {
    std::set<std::string> keys;
    for (const auto& entry : data) keys.insert(entry.first);
    return keys;
  }

  RiskSdk sdk_;
  test::FakeTarget app_;
  // Grows over every collect call on the fixture, so a test that collects again must clear it
  // first.
  std::vector<std::string> ran_;
  std::string propsPath_;
  std::string savedProps_;
};

// Collects twice with the same app key, changing only the deny option, so the difference in keys
// is what the two denied collectors contribute.
TEST_F(BuiltinRun, DenyListRemovesExactlyTheKeysOfTheNamedCollectors) {
  CollectedData full;
  sdk_.collect(sdk_.appFor("a"), {}, full);
  ASSERT_EQ(ran_.size(), 41u);
  for (const char* key :
       {"K303", "K1111", "K137", "K58", "K1", "t1", "K8", "K300", "K0000", "K60"}) {
    EXPECT_EQ(full.count(key), 1u) << key;
  }
  ran_.clear();
  CollectedData denied;
  sdk_.collect(sdk_.appFor("a"), {{"PRIVATE_BLACK", denyList("native_properties|uuid")}}, denied);
  // Leaves 39 of the 41 names, in registration order: denying a collector must not reorder the
  // rest.
  std::vector<std::string> expectedOrder;
  for (const Expected& e : kExpected) {
    if (std::string(e.name) != "native_properties" && std::string(e.name) != "uuid")
      expectedOrder.push_back(e.name);
  }
  EXPECT_EQ(ran_, expectedOrder);
  std::set<std::string> removed;
  for (const std::string& key : keysOf(full)) {
    if (denied.count(key) == 0) removed.insert(key);
  }
  EXPECT_EQ(removed,
            (std::set<std::string>{"K1111", "K1074", "K1086", "K137", "K253", "K303", "K58"}));
  // The reverse check: denying collectors may take keys away but must not add new ones.
  for (const std::string& key : keysOf(denied)) EXPECT_EQ(full.count(key), 1u) << key;
}

// Covers text that is not base64, valid base64 of 16 bytes that were never encrypted with the key,
// and a proper encryption of an empty list. In each case all 41 collectors must still run.
TEST_F(BuiltinRun, UndecodableDenyListDeniesNothing) {
  for (const std::string& option :
       {std::string("%%% not base64"), base64Encode("sixteen bytes!!!"), denyList("")}) {
    ran_.clear();
    CollectedData data;
    sdk_.collect(sdk_.appFor("a"), {{"PRIVATE_BLACK", option}}, data);
    EXPECT_EQ(ran_.size(), 41u) << option;
  }
}

// With no collector running, what remains comes from the run itself: K300 and the user options.
// The option city becomes user_city, while KEY_URL and PRIVATE_BLACK produce no user key.
TEST_F(BuiltinRun, K300AndUserOptionsWhenEveryCollectorIsDenied) {
  std::string all;
  // The separator goes in front of every name but the first, so the list has no empty name at
  // either end.
  for (const Expected& e : kExpected) all += std::string(all.empty() ? "" : "|") + e.name;
  CollectedData data;
  sdk_.collect(
      sdk_.appFor("a"),
      {{"PRIVATE_BLACK", denyList(all)}, {"KEY_URL", "https://h"}, {"city", "Oslo"}, {"empty", ""}},
      data);
  EXPECT_TRUE(ran_.empty());
  // This is the check that user_empty was really written; its empty value, tested below, could not
  // show that alone.
  EXPECT_EQ(keysOf(data), (std::set<std::string>{"K300", "user_city", "user_empty"}));
  EXPECT_EQ(data["user_city"], "Oslo");
  EXPECT_EQ(data["user_empty"], "");
}

}  // namespace
}  // namespace risk
