// Whole collection runs on four made-up devices (an x86 phone, an ARM phone,
// an emulator image and a custom ROM; fixture trees under devices/, shaped
// like the real devices' files), through the Android SDK object with a fake
// Java host that answers every host method. A table says what each device
// must yield.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "collect/collected_values.h"
#include "collect/property_collectors.h"
#include "core/android_risk_sdk.h"
#include "core/risk_app.h"
#include "events/event_list.h"
#include "events/privacy_mask.h"
#include "fake_target.h"
#include "platform/json.h"
#include "risk_config.h"
#include "support/allocation_probe.h"
#include "support/device_root.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::DeviceRoot;
using test::DeviceRun;
using test::FakeHostBridge;

// Host methods whose text is a JSON object, and those whose text is one value.
const char* const kJsonMethods[] = {"f13a96a", "fb1b846", "f1578e2", "f50e08d", "fa507ea",
                                    "f55da6d", "fc801c1", "fd1ba48", "f9eb9cf", "f83f456",
                                    "f905e9d", "f6e60da", "f525577", "f723eb4", "f9c88c1",
                                    "f8ee83d", "ff0ff68", "fb58283", "fc98f3d", "f822f4e"};
// Each host method is paired with the key its plain text must appear under. The map is used twice:
// answerEveryHostMethod sets "fe53547 text" as the answer of fe53547, and the first test then
// looks for that text under K1.
const std::map<std::string, std::string> kValueMethods = {
    {"f43b146", "K252"}, {"fd7fd33", "K70"},      {"f2cd759", "K71"}, {"f4bb4fd", "K72"},
    {"f7404f8", "K100"}, {"f562b64", "K120-md5"}, {"f0ea7a1", "K6"},  {"f47add0", "K7"},
    {"fe53547", "K1"},   {"f664d69", "K333"},     {"fef56a0", "K56"}, {"f4770a0", "K77"}};

// The sum is 127, so K0000, which reports the mask in decimal, must read "127" in a run that
// allows every identifier.
constexpr uint64_t kAllowAll = 1 | 2 | 4 | 8 | 16 | 32 | 64;

// Every answer is derived from the method's own name, so a value that lands under the wrong key
// shows which method it came from. For f13a96a the text is {"J_f13a96a": "f13a96a value",
// "n_f13a96a": 7}; the string member must reach the data and the number must not.
void answerEveryHostMethod(FakeHostBridge& host) {
  for (const char* method : kJsonMethods) {
    host.setHostString(method, std::string("{\"J_") + method + "\": \"" + method +
                                   " value\", \"n_" + method + "\": 7}");
  }
  for (const auto& entry : kValueMethods) host.setHostString(entry.first, entry.first + " text");
}

// One collection run of the Android SDK object on the device; the data as
// JSON, or "!" and the host calls that should not have happened.
// largest, when given, receives the largest single allocation of the run.
std::string collectionRun(uint64_t mask, const std::function<void(FakeHostBridge&)>& answer,
                          std::string* largest = nullptr) {
  // The device's own /system/bin goes in front of the inherited PATH, so a program found by name
  // is taken from the made-up device first. The changed variable belongs to the process of the
  // run, since the callers invoke this function inside device.run.
  const char* path = std::getenv("PATH");
  setenv("PATH", (std::string("/system/bin:") + (path != nullptr ? path : "")).c_str(), 1);
  // The mask and the once values are state outside the SDK object, so both are set before the SDK
  // exists. A value remembered under another mask would otherwise decide what this run yields.
  setPrivacyMask(mask);
  resetOnceValuesForTest();
  FakeHostBridge host("com.example.app", "/data/data/com.example.app");
  // The answers are in place before the SDK is built, so host calls made during construction or
  // setUp already see them.
  answer(host);
  AndroidRiskSdk sdk(host);
  sdk.setUp();
  // The client values are read, changed in one field and written back, so whatever setUp put into
  // the other fields is kept. The version set here is the one expected under K8.
  ClientInfo client = sdk.clientValues();
  client.sdkVersion = RISK_VERSION_TEXT;
  sdk.setClientValues(client);
  EventList* events = sdk.eventList();
  // The events are added before collect, because the collection reads the list. The text of the
  // last one, "remote assist session", is expected back word for word under K3211-s.
  events->add(8, 1, "su binary");
  events->add(5, 38, "instrumentation agent");
  events->add(5, 50, "hooked frame");
  events->add(1000, 3, "remote assist session");
  CollectedData data;
  RiskApp& app = sdk.appFor("3f1e2d4c");
  {
    // The block limits the probe to the collection itself. The JSON text built afterwards holds
    // all the data in one string and would otherwise count as the largest allocation.
    test::AllocationProbe probe;
    // The two caller values take different paths: city must come back as user_city, while KEY_URL
    // must not appear as user_KEY_URL.
    sdk.collect(app, {{"city", "Oslo"}, {"KEY_URL", "https://risk.example"}}, data);
    if (largest != nullptr) {
      *largest = test::AllocationProbe::available() ? std::to_string(probe.largest())
                                                    : std::string("no-probe");
    }
  }
  // The result is two lines: the data as JSON, then the call counts. Callers cut at the first
  // newline, which works because JSON escapes the newlines inside values such as "2016000\n".
  std::string result = test::dataToJson(data);
  std::string calls;
  // The counts of these three methods are reported for every mask, in the form " fef56a0=0
  // f4770a0=0 f50e08d=0", with a leading space before each. The test with mask 0 compares this
  // whole text, so the order and the spacing matter.
  for (const char* method : {"fef56a0", "f4770a0", "f50e08d"}) {
    calls += std::string(" ") + method + "=" + std::to_string(host.hostStringCalls(method));
  }
  return result + "\n" + calls;
}

// What a run on a device brings back: data and calls are filled from the output when the run
// succeeded, and stay empty otherwise. Check run before drawing conclusions from a missing key.
struct DeviceResult {
  DeviceRun run;
  CollectedData data;
  std::string calls;
};

// Builds the device from its fixture tree, runs one collection with every host method answered,
// and splits the two-line output back into data and call counts.
DeviceResult runDevice(const std::string& name, uint64_t mask) {
  DeviceRoot device;
  // The tree brings the device's files, and the application's data directory is added at the path
  // that collectionRun gives to the fake host. The two must stay the same for the SDK to find its
  // directory.
  device.tree(test::fixtureDir("collect/devices/" + name))
      .directory("/data/data/com.example.app")
      .properties("/system/build.prop")
      .privateNetwork();
  DeviceResult result;
  result.run = device.run([mask] { return collectionRun(mask, answerEveryHostMethod); });
  if (result.run.ok) {
    const size_t newline = result.run.output.find('\n');
    // A result that cannot be parsed turns the run into a failed one, so the test's check of the
    // run reports it instead of many missing keys.
    if (!test::dataFromJson(result.run.output.substr(0, newline), &result.data)) {
      result.run.ok = false;
      result.run.error = "unreadable result";
    }
    result.calls = result.run.output.substr(newline + 1);
  }
  return result;
}

// nullptr: the key must be absent; "*": present with any value.
struct Expect {
  // The device name selects the rows for one run; it must match a name in kDevices exactly, or the
  // row is never compared.
  const char* device;
  const char* key;
  // The text is compared in full, including a final newline where the value is a file's content.
  const char* value;
};

// This marker is for values that exist but have no fixed text in the table, such as K200-1, the
// list of kernel modules. The test asks only that such a value is not empty.
const char kAny[] = "*";

const Expect kExpected[] = {
    // ------------------------------------------------------------------ x86 phone
    {"x86_phone", "K31", nullptr},
    {"x86_phone", "K32",
     "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts acpi mmx "
     "fxsr sse sse2 ss ht tm pbe syscall nx rdtscp lm constant_tsc arch_perfmon pebs bts rep_good "
     "nopl xtopology nonstop_tsc aperfmperf pni pclmulqdq dtes64 mo"},
    {"x86_phone", "K33", nullptr},
    {"x86_phone", "K36", "Intel(R) Atom(TM) CPU  Z3580  @ 1.33GHz\n"},
    {"x86_phone", "K37", nullptr},
    {"x86_phone", "K38", "GenuineIntel\n"},
    {"x86_phone", "K34", "2333000\n"},
    {"x86_phone", "K35", "500000\n"},
    {"x86_phone", "K39", "1333000\n"},
    {"x86_phone", "K40", "38000\n"},
    {"x86_phone", "K41", "0-3\n"},
    {"x86_phone", "K268", "90014a4838473465011c9d7e4a20a900\n"},
    {"x86_phone", "K271", "H8G4e\n"},
    {"x86_phone", "K272", nullptr},
    {"x86_phone", "K273", "MMC\n"},
    {"x86_phone", "K276", "10/2015\n"},
    {"x86_phone", "K280", nullptr},
    {"x86_phone", "K290", "4f0e7a0c-5a53-4c1b-9d4e-8b0f7a6e2c11\n"},
    {"x86_phone", "K303", "ASUS_Z00AD"},
    {"x86_phone", "K1111", "ASUS_Z00AD"},
    {"x86_phone", "K304", "asus"},
    {"x86_phone", "K301", "mofd_v1"},
    {"x86_phone", "K1130", "mofd_v1"},
    {"x86_phone", "K138", "1542_7.0.32.0_0616,1542_7.0.32.0_0616"},
    {"x86_phone", "K307", "1542_7.0.32.0_0616,1542_7.0.32.0_0616"},
    {"x86_phone", "K1074", "23"},
    {"x86_phone", "K253", "192.168.1.1"},
    {"x86_phone", "K1041", "ok"},
    {"x86_phone", "K1131", "F4AZFG04D617"},
    {"x86_phone", "K1091", "F4AZFG04D617"},
    {"x86_phone", "K1270", "352919070123456"},
    {"x86_phone", "K1061", "2017-05-01"},
    {"x86_phone", "K1082", nullptr},  // an empty property
    {"x86_phone", "K1146", nullptr},
    {"x86_phone", "K1700", "352919070123456"},
    {"x86_phone", "K1800", "74:d0:2b:1c:aa:05"},
    {"x86_phone", "K84", nullptr},
    {"x86_phone", "K205", "354211.47 1301822.63\n"},
    {"x86_phone", "K200-1", nullptr},
    {"x86_phone", "K143", nullptr},
    {"x86_phone", "K321", nullptr},
    // ------------------------------------------------------------------ ARM phone
    {"arm_phone", "K31", "fp asimd evtstrm aes pmull sha1 sha2 crc32\n"},
    {"arm_phone", "K32", nullptr},
    {"arm_phone", "K33", "Qualcomm Technologies, Inc MSM8953\n"},
    {"arm_phone", "K36", nullptr},
    {"arm_phone", "K37", "AArch64 Processor rev 4 (aarch64)\n"},
    {"arm_phone", "K38", nullptr},
    {"arm_phone", "K34", "2016000\n"},
    {"arm_phone", "K40", "36\n"},
    {"arm_phone", "K41", "0-7\n"},
    {"arm_phone", "K268", "150100524834364d42013e7e3a1c7c00\n"},
    {"arm_phone", "K280", "8953A-IAAAANAZA-10000000-0\n"},
    {"arm_phone", "K281", "Snapdragon\n"},
    {"arm_phone", "K282", "MSM8953\n"},
    {"arm_phone", "K283", "2231234567\n"},
    {"arm_phone", "K284", "70\n"},
    {"arm_phone", "K286", "MSM8953\n"},
    {"arm_phone", "K303", "Redmi Note 4"},
    {"arm_phone", "K1117", "Xiaomi"},
    {"arm_phone", "K1155", "861234031234567"},
    {"arm_phone", "K1156", "861234031234575"},
    {"arm_phone", "K1276", "34:80:b3:5e:12:aa"},
    {"arm_phone", "K1139", "false"},
    {"arm_phone", "K1140", "true"},
    {"arm_phone", "K253", "10.10.0.1"},
    {"arm_phone", "K84", "34:80:b3:5e:12:aa"},
    {"arm_phone", "K321", "true"},
    {"arm_phone", "K321-s", "scrcpy"},
    {"arm_phone", "K1700", "861234031234567"},
    {"arm_phone", "K1800", "34:80:b3:5e:12:ab"},
    {"arm_phone", "K205", "912.04 6420.11\n"},
    {"arm_phone", "K143", nullptr},
    // ------------------------------------------------------------------ emulator
    {"emulator", "K32",
     "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush mmx fxsr sse "
     "sse2 ss syscall nx pdpe1gb rdtscp lm constant_tsc arch_perfmon rep_good nopl xtopology cpuid "
     "tsc_known_freq pni pclmulqdq ssse3 fma cx16 pcid sse4_1 sse4"},
    {"emulator", "K36", "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz\n"},
    {"emulator", "K38", "GenuineIntel\n"},
    {"emulator", "K33", nullptr},
    {"emulator", "K34", nullptr},
    {"emulator", "K40", nullptr},
    {"emulator", "K41", "0-3\n"},
    {"emulator", "K268", nullptr},
    {"emulator", "K280", nullptr},
    {"emulator", "K303", "sdk_gphone_x86_64"},
    {"emulator", "K1146", "1"},
    {"emulator", "K1293", "440"},
    {"emulator", "K1078", "emulator"},
    {"emulator", "K306", nullptr},   // an empty property
    {"emulator", "K1045", nullptr},  // an empty property
    {"emulator", "K253", nullptr},   // API level 30: outside the window
    {"emulator", "K1131", nullptr},
    {"emulator", "K1074", "30"},
    // API level 30: the telephony call would only return its security
    // exception (whose message scans as "RequIVILEGEDith"), so it is not made.
    {"emulator", "K1700", nullptr},
    {"emulator", "K1800", "02:15:b2:00:00:00"},
    {"emulator", "K200-1", kAny},
    {"emulator", "K205", "1273.36 4891.22\n"},
    {"emulator", "K143", nullptr},
    {"emulator", "K321", nullptr},
    // ------------------------------------------------------------------ custom ROM
    {"custom_rom", "K31",
     "fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp asimdhp cpuid asimdrdm lrcpc dcpop "
     "asimddp\n"},
    {"custom_rom", "K33", "Qualcomm Technologies, Inc SM7150\n"},
    {"custom_rom", "K37", nullptr},  // no "Processor" line on this kernel
    {"custom_rom", "K34", "1804800\n"},
    {"custom_rom", "K40", "31500\n"},
    {"custom_rom", "K280", nullptr},  // a file holding only a newline
    {"custom_rom", "K282", "SM7150\n"},
    {"custom_rom", "K303", "Pixel 4a"},
    {"custom_rom", "K137", "1"},
    {"custom_rom", "K1073", "userdebug"},
    {"custom_rom", "K1315", "s5-0.5-8351081"},
    {"custom_rom", "K253", nullptr},
    {"custom_rom", "K143", "[\"lineage\"]"},
    {"custom_rom", "K1700", nullptr},  // API level 33: no telephony call
    {"custom_rom", "K1800", nullptr},  // "ip link" is refused
    {"custom_rom", "K321", nullptr},   // the socket table is not readable
    {"custom_rom", "K200-1", kAny},
    {"custom_rom", "K205", "20511.82 151009.35\n"},
};

// The names serve both as directories under the fixtures and as the first column of kExpected.
// Rows for a device that is not listed here are skipped without a failure.
const char* const kDevices[] = {"x86_phone", "arm_phone", "emulator", "custom_rom"};

// Keys every device yields with every identifier allowed.
const char* const kEveryDevice[] = {"K0000", "K1",   "K100",  "K120-md5", "K131", "K136", "K139",
                                    "K142",  "K200", "K202",  "K252",     "K291", "K292", "K293",
                                    "K30",   "K300", "K3211", "K3211-s",  "K350", "K56",  "K58",
                                    "K6",    "K60",  "K69",   "K7",       "K70",  "K71",  "K72",
                                    "K77",   "K8",   "K333",  "user_city"};

// One run per device is checked against the table, the keys common to all devices, the host
// answers and the values the run itself supplied. The order of the checks matters, because looking
// up a missing key with [] adds it to the map.
TEST(DeviceProfiles, EachDeviceYieldsItsKeys) {
  for (const char* name : kDevices) {
    DeviceResult result = runDevice(name, kAllowAll);
    RISK_REQUIRE_DEVICE_ROOT(result.run);
    CollectedData& data = result.data;
    // No value is empty or "null" (checked before the lookups below add
    // empty entries).
    for (const auto& entry : data) {
      // Keys with the prefix user_ carry what the caller passed to collect, so the rule against
      // empty and "null" values does not apply to them.
      if (entry.first.compare(0, 5, "user_") == 0) continue;
      EXPECT_FALSE(entry.second.empty()) << name << " " << entry.first;
      EXPECT_NE(entry.second, "null") << name << " " << entry.first;
    }
    for (const Expect& expect : kExpected) {
      if (std::string(expect.device) != name) continue;
      if (expect.value == nullptr) {
        // Absence is tested with count, since [] would create the key and hide the result. The []
        // in the message is evaluated only when the check has already failed.
        EXPECT_EQ(data.count(expect.key), 0u)
            << name << " " << expect.key << " = " << data[expect.key];
      } else if (expect.value == std::string(kAny)) {
        EXPECT_FALSE(data[expect.key].empty()) << name << " " << expect.key;
      } else {
        // A key the device did not yield is read as an empty text here, so it fails as a mismatch
        // instead of throwing.
        EXPECT_EQ(data[expect.key], expect.value) << name << " " << expect.key;
      }
    }
    for (const char* key : kEveryDevice) EXPECT_EQ(data.count(key), 1u) << name << " " << key;
    for (const char* method : kJsonMethods) {
      // From each JSON answer the string member is copied and the numeric one is dropped, so
      // J_f13a96a is present and n_f13a96a is not.
      EXPECT_EQ(data[std::string("J_") + method], std::string(method) + " value") << name;
      EXPECT_EQ(data.count(std::string("n_") + method), 0u) << name;
    }
    for (const auto& entry : kValueMethods)
      EXPECT_EQ(data[entry.second], entry.first + " text") << name;
    // The pattern is that of a random (version 4) UUID in lower case: the third group starts with
    // 4, and the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        data["K58"],
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << data["K58"];
    EXPECT_EQ(data["K8"], RISK_VERSION_TEXT);
    EXPECT_EQ(data["K0000"], std::to_string(kAllowAll));
    EXPECT_EQ(data["K139"], "dbi_agent|instrumentation_toolkit");
    EXPECT_EQ(data["K3211-s"], "remote assist session");
    EXPECT_EQ(data["user_city"], "Oslo");
    EXPECT_EQ(data.count("user_KEY_URL"), 0u);
    // "0" is the result for a missing or empty font directory, so another value shows that the
    // device's font names were hashed.
    EXPECT_NE(data["K60"], "0") << name;
    // A private network: no interface but loopback, whose address is never listed.
    EXPECT_EQ(data.count("K76"), 0u);
    EXPECT_EQ(data.count("K1806"), 0u);
  }
}

// The mount records do not depend on the privacy mask, so mask 0 is enough here. The expected
// lists give the mount points in the order of the records, and the comparison covers that order
// and any duplicates.
TEST(DeviceProfiles, MountRecordsOfEachDevice) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"x86_phone", {"/", "/system", "/data"}},
      {"arm_phone", {"/", "/system", "/data"}},
      {"emulator", {"/", "/vendor", "/product", "/system_ext", "/data"}},
      {"custom_rom", {"/", "/system_ext", "/product", "/vendor", "/data"}},
  };
  for (const auto& device : expected) {
    DeviceResult result = runDevice(device.first, 0);
    RISK_REQUIRE_DEVICE_ROOT(result.run);
    JsonValue records;
    // The assertion ends the test before the loop below dereferences array() on something that is
    // not a list.
    ASSERT_TRUE(jsonParse(result.data["K69"], &records) && records.isArray()) << result.data["K69"];
    std::vector<std::string> points;
    for (const JsonValue& record : *records.array()) {
      points.push_back(record["fs"].getString());
      EXPECT_FALSE(record["dev"].getString().empty());
      EXPECT_FALSE(record["type"].getString().empty());
    }
    EXPECT_EQ(points, device.second) << device.first;
  }
}

// With no bit set, neither the identifier keys nor the host calls behind them may occur. Checking
// the calls as well catches a value that is read and then merely left out of the data.
TEST(DeviceProfiles, MaskZeroReadsNoIdentifier) {
  DeviceResult result = runDevice("x86_phone", 0);
  RISK_REQUIRE_DEVICE_ROOT(result.run);
  // The reference is const, so the checks below cannot add keys by accident; at throws for a
  // missing key, which fails the test.
  const CollectedData& data = result.data;
  for (const char* key :
       {"K56", "K77", "K1700", "K1800", "K76", "K1806", "K1131", "K1091", "K1270", "K1701"}) {
    EXPECT_EQ(data.count(key), 0u) << key;
  }
  EXPECT_EQ(data.at("K0000"), "0");
  // The answer of f50e08d would have carried this key, so its absence agrees with the call count
  // of zero.
  EXPECT_EQ(data.count("J_f50e08d"), 0u);
  EXPECT_EQ(result.calls, " fef56a0=0 f4770a0=0 f50e08d=0");
  // A value that is not an identifier still arrives, which shows that the keys above are absent
  // because of the mask and not because the run collected nothing.
  EXPECT_EQ(data.at("K303"), "ASUS_Z00AD");
}

// Host methods that fail, return null-like or huge or hostile text; device
// files that are huge: the run completes with "K300" and holds no copy of
// the huge files.
TEST(DeviceProfiles, BadInputStillCompletesTheRun) {
  // The device starts as the ARM phone, and prepare then overwrites two of its files and fills its
  // font directory. Values from untouched parts must still match that phone's.
  DeviceRoot device;
  device.tree(test::fixtureDir("collect/devices/arm_phone"))
      .directory("/data/data/com.example.app")
      .properties("/system/build.prop")
      .privateNetwork()
      .prepare([] {
        FILE* cpu = std::fopen("/proc/cpuinfo", "w");
        if (cpu == nullptr) return false;
        // Ten chunks of 1 MiB without a newline make a single 10 MiB line, so a reader that grows
        // its buffer to hold a whole line would show up in the allocation probe.
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 10; ++i) std::fwrite(chunk.data(), 1, chunk.size(), cpu);
        std::fclose(cpu);
        FILE* mounts = std::fopen("/proc/mounts", "w");
        if (mounts == nullptr) return false;
        // Every line names a mount point that is normally kept, so nothing but the limit on the
        // list can hold the number of records down.
        for (int i = 0; i < 10000; ++i)
          std::fprintf(mounts, "/dev/block/dm-%d /data ext4 rw 0 0\n", i);
        std::fclose(mounts);
        char name[80];
        // The 100,000 empty files are costly only by their names: code that gathers them in one
        // list or text would need a block that grows with the directory.
        for (int i = 0; i < 100000; ++i) {
          std::snprintf(name, sizeof name, "/system/fonts/Extra-%06d.ttf", i);
          FILE* font = std::fopen(name, "w");
          if (font == nullptr) return false;
          std::fclose(font);
        }
        return true;
      });
  // The probe's result is appended to the second output line, after the call counts, so the JSON
  // on the first line can still be cut at the newline.
  DeviceRun run = device.run([] {
    std::string largest;
    std::string out = collectionRun(
        kAllowAll,
        [](FakeHostBridge& host) {
          // Two well-formed texts nested 10,000 levels deep, one of arrays and one of objects. A
          // parser that recursed without a limit could exhaust the stack on them, and the run must
          // still finish.
          std::string deep = std::string(10000, '[') + std::string(10000, ']');
          std::string deepObject;
          for (int i = 0; i < 10000; ++i) deepObject += "{\"a\":";
          deepObject += "1" + std::string(10000, '}');
          host.setHostString("f13a96a",
                             "{\"K900\":\"" + std::string(1 << 20, 'm') + "\"}");  // 1 MB of JSON
          // The member name is readable but the text is not valid JSON, so K901 must not be taken
          // from the part before the error.
          host.setHostString("fb1b846", "{\"K901\": not json");
          host.setHostString("f1578e2", deep);
          host.setHostString("fa507ea", deepObject);
          // Each member has a type other than string: a number, a boolean, null, an array and an
          // object. None of K902 to K906 may appear.
          host.setHostString("f55da6d",
                             "{\"K902\": 1, \"K903\": true, \"K904\": null, \"K905\": [\"x\"], "
                             "\"K906\": {\"a\": \"b\"}}");
          // This text is valid JSON but not an object, so there are no members to copy.
          host.setHostString("fc801c1", "null");
          host.setHostString("fe53547", std::string(1 << 20, 'a'));  // 1 MB under K1
          // An empty answer counts as no value, so K100 must be absent instead of present and
          // empty.
          host.setHostString("f7404f8", "");
          // Every other method is left unanswered: the call fails as when it
          // threw or returned null.
        },
        &largest);
    return out + " largest=" + largest;
  });
  RISK_REQUIRE_DEVICE_ROOT(run);
  CollectedData data;
  ASSERT_TRUE(test::dataFromJson(run.output.substr(0, run.output.find('\n')), &data));
  // K300 shows that the run reached its end in spite of the bad answers.
  EXPECT_EQ(data.count("K300"), 1u);
  // A long text is passed on whole: both the value inside the JSON and the plain one keep all
  // 1,048,576 bytes.
  EXPECT_EQ(data["K900"].size(), size_t{1} << 20);
  EXPECT_EQ(data["K1"].size(), size_t{1} << 20);
  // K901 comes from broken JSON, K902 to K906 from members that are not strings, K100 from an
  // empty text, and K6 and K56 from methods without an answer.
  for (const char* key : {"K901", "K902", "K903", "K904", "K905", "K906", "K100", "K6", "K56"}) {
    EXPECT_EQ(data.count(key), 0u) << key;
  }
  EXPECT_EQ(data.count("K31"), 0u);  // the cpuinfo holds no label
  JsonValue records;
  ASSERT_TRUE(jsonParse(data["K69"], &records));
  EXPECT_EQ(records.size(), 1024u);
  EXPECT_NE(data["K60"], "0");
  // This is the value the ARM phone gives in the table, so the failing host methods did not
  // disturb it.
  EXPECT_EQ(data["K1700"], "861234031234567");
  // The number starts nine characters after this position, the length of " largest=". Where no
  // probe is available the text there is "no-probe", which is not a number and must not reach
  // stoul.
  const size_t at = run.output.find(" largest=");
  ASSERT_NE(at, std::string::npos);
  if (run.output.find("no-probe", at) == std::string::npos) {
    // The largest single allocation is about one of the 1 MB host texts,
    // never the 10 MB file or a list of 100,000 names.
    EXPECT_LT(std::stoul(run.output.substr(at + 9)), 4u << 20) << run.output.substr(at);
  }
}

// The device UUID survives runs and processes (store files and host
// mirrors), and a cleared store gives a new one.
std::string uuidInChild(const std::string& dataDir, const std::string& mirrors, bool clear) {
  // The UUIDs are made in a forked child, so that each call stands for a new process of the
  // application: an identifier can pass from one call to the next only through the files in
  // dataDir and the mirrors file.
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    FakeHostBridge host("com.example.app", dataDir);
    // The mirrors live in the fake host's memory, so they are loaded from the file that the
    // previous child saved.
    host.loadMirrors(mirrors);
    // Both places have to be emptied, and before setUp runs. If either the mirrors or the files
    // were left, the old UUID could be restored from it.
    if (clear) {
      for (int i = 0; i < FakeHostBridge::kMirrorCount; ++i) host.clearMirror(i);
      std::system(("rm -rf " + dataDir + "/cache " + dataDir + "/databases").c_str());
    }
    AndroidRiskSdk sdk(host);
    sdk.setUp();
    std::string ids;
    // Two runs on one SDK object give "uuid,uuid". The comma follows the first run only, which
    // makes 36 + 1 + 36 = 73 characters.
    for (int run = 0; run < 2; ++run) {
      CollectedData data;
      RiskApp& app = sdk.appFor("k");
      for (const CollectorEntry& entry : sdk.collectors().entries()) {
        // Only the collector named "uuid" is called, so no made-up device is needed.
        if (entry.name == "uuid") entry.fn(app, data, nullptr);
      }
      ids += data["K58"] + (run == 0 ? "," : "");
    }
    // Saved after the runs, so that a UUID created in this child is among the mirrors the next
    // child loads.
    host.saveMirrors(mirrors);
    ssize_t written = write(fds[1], ids.data(), ids.size());
    // _exit leaves without running the exit handlers or flushing the output buffers inherited from
    // the test process, which would otherwise happen a second time in the child.
    _exit(written == static_cast<ssize_t>(ids.size()) ? 0 : 1);
  }
  // The parent must close its copy of the write end, or the read loop below would never see the
  // end of the data and would wait forever.
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Reaps the child. Its status is not passed on; a child that failed shows as a text that is too
  // short, which the caller's length check catches.
  waitpid(child, &status, 0);
  return out;
}

TEST(DeviceUuidStore, StableAcrossRunsAndProcessesRenewedAfterClearing) {
  // A writable array is needed, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/risk_uuid_store_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string mirrors = dir + "/mirrors";
  const std::string first = uuidInChild(dir, mirrors, false);
  ASSERT_EQ(first.size(), 73u) << first;  // two UUIDs and a comma
  EXPECT_EQ(first.substr(0, 36), first.substr(37));
  const std::string second = uuidInChild(dir, mirrors, false);
  // The whole text is compared, so both runs of the second process must repeat the UUID of the
  // first process.
  EXPECT_EQ(second, first);
  const std::string renewed = uuidInChild(dir, mirrors, true);
  // After clearing, the store must work as before: a new UUID that is the same in both runs, but
  // not the one from the first process.
  ASSERT_EQ(renewed.size(), 73u) << renewed;
  EXPECT_EQ(renewed.substr(0, 36), renewed.substr(37));
  EXPECT_NE(renewed.substr(0, 36), first.substr(0, 36));
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace risk
