// The hardware, file-system and network collectors on made-up devices: the
// files sit at their real paths in a private mount namespace.
#include "collect/hardware_collectors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collect/collected_values.h"
#include "device_collect.h"
#include "events/privacy_mask.h"
#include "fake_target.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/json.h"
#include "support/allocation_probe.h"
#include "support/device_root.h"
#include "support/property_file.h"

namespace risk {
namespace {

using test::collectOnDevice;
using test::DeviceRoot;
using test::DeviceRun;
using test::FakeTarget;

// Keys of data whose names are in keys.
CollectedData only(const CollectedData& data, const std::set<std::string>& keys) {
  // Narrows the data to the keys under test, so that an exact comparison is not upset by values
  // that vary with the machine.
  CollectedData out;
  for (const auto& entry : data) {
    if (keys.count(entry.first) != 0) out.insert(entry);
  }
  return out;
}

// The keys filled from /proc/cpuinfo. K30, the processor count, is left out because it depends on
// the machine that runs the test.
const std::set<std::string> kCpuFields = {"K31", "K32", "K33", "K36", "K37", "K38"};

// The C library answers _SC_NPROCESSORS_CONF from /sys when it can read it
// and from the thread's CPU affinity otherwise; a made-up device's root may
// have no /sys, so either count is the right answer there.
bool isConfiguredProcessorCount(const std::string& value) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity cannot be read the count becomes -1, which matches no processor count, so just
  // the sysconf answer remains acceptable.
  const int affinity = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
  return value == std::to_string(sysconf(_SC_NPROCESSORS_CONF)) ||
         value == std::to_string(affinity);
}

// The cases fix the parsing rules together: a label may stand anywhere in a piece, the value
// follows the first colon, spaces alone are trimmed from its ends, and the first match for a key
// wins.
TEST(CpuInfo, LabelsPiecesAndTrimming) {
  // The fields of a case are the complete expected set for kCpuFields, so a key that should not be
  // there fails as well. In the long-line case "flags", two tabs, a colon and a space take 9
  // bytes, which leaves 246 of the 600 letters in the first piece; the later pieces hold no label
  // and add nothing.
  struct Case {
    const char* what;
    std::string cpuinfo;
    CollectedData fields;
  } cases[] = {
      {"a tab, a colon, a space: the value keeps its newline; a second line changes nothing",
       "Hardware\t: Qualcomm Technologies, Inc MSM8953\nHardware\t: other\n",
       {{"K33", "Qualcomm Technologies, Inc MSM8953\n"}}},
      {"no Processor line (lower-case processor only)",
       "processor\t: 0\nBogoMIPS\t: 38.40\nFeatures\t: fp asimd evtstrm aes pmull sha1 sha2 "
       "crc32\n",
       {{"K31", "fp asimd evtstrm aes pmull sha1 sha2 crc32\n"}}},
      {"x86",
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Atom(TM) CPU  Z3580  @ "
       "1.33GHz\nflags\t\t: fpu vme de\n",
       {{"K38", "GenuineIntel\n"},
        {"K36", "Intel(R) Atom(TM) CPU  Z3580  @ 1.33GHz\n"},
        {"K32", "fpu vme de\n"}}},
      {"only spaces are trimmed",
       "Processor\t:  \tARMv7 Processor rev 4 (v7l) \t  \n",
       {{"K37", "\tARMv7 Processor rev 4 (v7l) \t  \n"}}},
      {"spaces around a value without newline",
       "vendor_id :   AuthenticAMD   ",
       {{"K38", "AuthenticAMD"}}},
      {"no colon: the whole piece", "Hardware board v2\n", {{"K33", "Hardware board v2\n"}}},
      {"the label anywhere in the piece", "CPU Features: neon\n", {{"K31", "neon\n"}}},
      {"labels are case-sensitive", "hardware: x\nFLAGS: y\nModel Name: z\n", {}},
      {"only the first colon counts", "Hardware: a:b\n", {{"K33", "a:b\n"}}},
      {"spaces before a newline: the newline is the value",
       "Hardware:    \nHardware: late\n",
       {{"K33", "\n"}}},
      {"one piece, several labels", "Hardware flags: x\n", {{"K33", "x\n"}, {"K32", "x\n"}}},
      {"a long line comes in 255-byte pieces",
       "flags\t\t: " + std::string(600, 'f') + "\nvendor_id: v\n",
       {{"K32", std::string(255 - 9, 'f')}, {"K38", "v\n"}}},
      {"an empty file", "", {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own device, so no file of an earlier case can supply a value.
    DeviceRoot device;
    device.file("/proc/cpuinfo", c.cpuinfo);
    DeviceRun run;
    CollectedData data = collectOnDevice(device, cpuInfoCollector, &run);
    RISK_REQUIRE_DEVICE_ROOT(run);
    EXPECT_EQ(only(data, kCpuFields), c.fields) << c.what;
    EXPECT_TRUE(isConfiguredProcessorCount(data["K30"])) << c.what << ": " << data["K30"];
  }
}

// The contents are taken as they are: "41000" has no newline and gets none. The current frequency
// file holds a lone newline and produces no key, so K39 is missing from the expected data.
TEST(CpuInfo, ClockAndThermalFilesKeepTheirLineEnding) {
  DeviceRoot device;
  device.file("/proc/cpuinfo", "Processor\t: AArch64 Processor rev 4 (aarch64)\n")
      .file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "2016000\n")
      .file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_min_freq", "652800\n")
      .file("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "\n")
      .file("/sys/class/thermal/thermal_zone0/temp", "41000")
      .file("/sys/devices/system/cpu/present", "0-7\n");
  DeviceRun run;
  CollectedData data = collectOnDevice(device, cpuInfoCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  // The processor count belongs to the test machine, so it is removed before the exact comparison.
  data.erase("K30");
  EXPECT_EQ(data, (CollectedData{{"K34", "2016000\n"},
                                 {"K35", "652800\n"},
                                 {"K37", "AArch64 Processor rev 4 (aarch64)\n"},
                                 {"K40", "41000"},
                                 {"K41", "0-7\n"}}));
}

// A 10 MiB line without any label and a missing file must end the same way, with the processor
// count alone.
TEST(CpuInfo, HugeLineAndMissingFile) {
  DeviceRoot huge;
  huge.prepare([] {
    std::ofstream out("/proc/cpuinfo", std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 10; ++i) out << chunk;
    return static_cast<bool>(out);
  });
  DeviceRun run;
  CollectedData data = collectOnDevice(huge, cpuInfoCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(data.size(), 1u);  // K30 only
  DeviceRoot missing;
  data = collectOnDevice(missing, cpuInfoCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  // The size is asserted before the lookup of K30, because [] would add the key if it were
  // missing.
  ASSERT_EQ(data.size(), 1u);
  EXPECT_TRUE(isConfiguredProcessorCount(data["K30"])) << data["K30"];
}

// The hash as the fingerprint defines it: the text with its terminating
// zero as little-endian 16-bit units ((length + 1) / 2 of them), each
// shifted left by its index mod 16 and XORed.
uint32_t referenceFontsHash(const std::string& text) {
  // A plain version that holds the whole text in memory, against which the streaming hash is
  // compared.
  std::string bytes = text;
  bytes.push_back('\0');
  uint32_t h = 0;
  // For 2 bytes this gives one unit and the added zero is not used; for 3 bytes it gives two, and
  // the zero becomes the high byte of the second. The highest index read is therefore the added
  // zero itself.
  const size_t units = (text.size() + 1) / 2;
  for (size_t i = 0; i < units; ++i) {
    // The casts to unsigned char matter for bytes from 0x80 up: a signed char would be extended
    // with ones and spoil the upper bits of the unit.
    uint32_t u = static_cast<unsigned char>(bytes[2 * i]) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    // The shift is at most 15, so a 16-bit unit stays within 31 bits and loses nothing.
    h ^= u << (i % 16);
  }
  return h;
}

// The same text must give the same hash however it is cut, because the collector feeds names and
// separators one after another.
TEST(FontsHash, StreamingMatchesTheDefinition) {
  const std::string texts[] = {"",
                               "a",
                               "ab",
                               "abc",
                               "Roboto-Regular.ttf_",
                               std::string("\xff\xfe\x80", 3),
                               std::string(33, 'z'),
                               std::string(1000, '\x91')};
  for (const std::string& text : texts) {
    test::FakeTarget unused;
    FontsHash hash;
    // Fed in uneven pieces, as names and separators come.
    size_t at = 0;
    // The piece lengths go 1, 2, 3, 1, 2, 3 and so on. The odd ones end in the middle of a 16-bit
    // unit, so the hash has to carry a half unit from one add to the next.
    for (size_t step = 1; at < text.size(); step = step % 3 + 1) {
      size_t n = std::min(step, text.size() - at);
      hash.add(text.data() + at, n);
      at += n;
    }
    EXPECT_EQ(hash.finish(), referenceFontsHash(text)) << text.size();
  }
  // 'a' is 0x61 and becomes the low byte, 'b' is 0x62 and becomes the high byte, giving 0x6261.
  EXPECT_EQ(referenceFontsHash("ab"), 0x6261u);                  // even: the zero is left out
  // The second unit is 0x0063, shifted left by its index 1 to 0xC6, so the result is 0x6261 ^ 0xC6
  // = 0x62A7.
  EXPECT_EQ(referenceFontsHash("abc"), 0x6261u ^ (0x63u << 1));  // odd: the zero pads the last unit
}

// The names a directory lists, in its order, as the collector concatenates
// them (entries without the directory bit).
std::string listedNames(const char* path) {
  std::string text;
  forEachDirectoryEntry(path, [&text](const char* name, unsigned char type) {
    // DT_DIR is 4, so directories are dropped, while regular files (8) and symbolic links (10) do
    // not have that bit and are kept. The underscore after each name is part of the hashed text.
    if ((type & 4) == 0) text += std::string(name) + "_";
    return 1;
  });
  return text;
}

TEST(FontsHash, DirectoryEntries) {
  DeviceRoot device;
  device.file("/system/fonts/Roboto-Regular.ttf", "")
      .file("/system/fonts/NotoSansCJK-Regular.ttc", "")
      .file("/system/fonts/DroidSansMono.ttf", "")
      .directory("/system/fonts/subdir")
      .symlink("/system/fonts/Clock.ttf", "Roboto-Regular.ttf");
  // The collector and the reference both run on the device, because the hash depends on the order
  // in which that directory lists its entries.
  DeviceRun run = device.run([] {
    FakeTarget app;
    CollectedData data;
    fontsHashCollector(app, data);
    return data["K60"] + " " + std::to_string(referenceFontsHash(listedNames("/system/fonts"))) +
           " " + listedNames("/system/fonts");
  });
  RISK_REQUIRE_DEVICE_ROOT(run);
  std::string k60, reference, names;
  // The output is the hash, the reference and the names, separated by spaces. It can be split this
  // way because none of the font names contains a space.
  size_t space = run.output.find(' ');
  k60 = run.output.substr(0, space);
  size_t second = run.output.find(' ', space + 1);
  reference = run.output.substr(space + 1, second - space - 1);
  names = run.output.substr(second + 1);
  EXPECT_EQ(k60, reference);
  EXPECT_NE(k60, "0");
  // Only the length is compared, since the order of the names is up to the file system. Four names
  // with their underscores are expected: the link Clock.ttf counts, subdir does not.
  EXPECT_EQ(names.size(),
            std::string("Roboto-Regular.ttf_NotoSansCJK-Regular.ttc_DroidSansMono.ttf_Clock.ttf_")
                .size());
  EXPECT_EQ(names.find("subdir"), std::string::npos);
}

// A missing directory and an empty one both give "0" under K60 instead of leaving the key out.
TEST(FontsHash, MissingEmptyAndHugeDirectories) {
  DeviceRoot missing;
  DeviceRun run;
  CollectedData data = collectOnDevice(missing, fontsHashCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(data, (CollectedData{{"K60", "0"}}));

  DeviceRoot empty;
  empty.directory("/system/fonts");
  data = collectOnDevice(empty, fontsHashCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(data, (CollectedData{{"K60", "0"}}));

  DeviceRoot huge;
  // The files are created through plain system calls, and the first that cannot be made ends the
  // preparation with false.
  huge.prepare([] {
    mkdir("/system", 0755);
    mkdir("/system/fonts", 0755);
    char name[64];
    for (int i = 0; i < 100000; ++i) {
      std::snprintf(name, sizeof name, "/system/fonts/Font-%06d-Regular.ttf", i);
      int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      close(fd);
    }
    return true;
  });
  run = huge.run([] {
    FakeTarget app;
    CollectedData data;
    test::AllocationProbe probe;
    fontsHashCollector(app, data);
    // The figure is taken before listedNames runs: its text of 100,000 names at 24 bytes each,
    // about 2.4 MB, would otherwise be measured as well.
    const size_t largest = probe.largest();
    return data["K60"] + " " + std::to_string(referenceFontsHash(listedNames("/system/fonts"))) +
           " " + std::to_string(largest) + " " +
           (test::AllocationProbe::available() ? "probe" : "no-probe");
  });
  RISK_REQUIRE_DEVICE_ROOT(run);
  unsigned long k60 = 0, reference = 0, largest = 0;
  char probe[16] = {};
  // The width 15 leaves room for the terminating zero in the 16-byte array. All four fields must
  // be read before any of them is used.
  ASSERT_EQ(std::sscanf(run.output.c_str(), "%lu %lu %lu %15s", &k60, &reference, &largest, probe),
            4)
      << run.output;
  EXPECT_EQ(k60, reference);
  // Without a working probe the size says nothing, so the limit of 65,536 bytes is checked only
  // where it was measured.
  if (std::string(probe) == "probe") {
    EXPECT_LT(largest, 64u * 1024) << "the names are hashed as they come";
  }
}

// The records of "K69", parsed.
std::vector<std::map<std::string, std::string>> mountRecords(const CollectedData& data) {
  std::vector<std::map<std::string, std::string>> records;
  auto found = data.find("K69");
  // No K69 gives an empty list, the same as an empty array would, so a test that cares about the
  // difference must look at the data itself.
  if (found == data.end()) return records;
  JsonValue list;
  EXPECT_TRUE(jsonParse(found->second, &list) && list.isArray()) << found->second;
  // The expectation above does not stop the function, so this return keeps array() from being
  // dereferenced on something that is not a list.
  if (!list.isArray()) return records;
  for (const JsonValue& item : *list.array()) {
    std::map<std::string, std::string> record;
    // An item that is not an object still adds an empty record, so the number of records remains
    // true.
    if (item.isObject()) {
      for (const auto& member : *item.object()) {
        // Every field has to be a JSON string, sizes included.
        EXPECT_TRUE(member.second.isString());
        record[member.first] = member.second.getString();
      }
    }
    records.push_back(record);
  }
  return records;
}

// Of the ten lines five become records. /dev and /system/ext are not kept mount points, and the
// line with two spaces before /product, the one with two fields and the blank one give nothing.
TEST(MemInfo, KeptMountPointsInFileOrder) {
  DeviceRoot device;
  device
      .file("/proc/mounts",
            "/dev/root / ext4 ro,seclabel,relatime 0 0\n"
            "tmpfs /dev tmpfs rw,seclabel,nosuid,relatime,mode=755 0 0\n"
            "/dev/block/dm-2 /vendor ext4 ro,seclabel,relatime 0 0\n"
            "/dev/block/sda31 /data f2fs rw,lazytime,seclabel,nosuid,nodev 0 0\n"
            "/dev/block/dm-0 /system ext4 ro 0 0\n"
            "/dev/block/dm-3 /system/ext ext4 ro 0 0\n"
            "/dev/block/dm-4  /product ext4 ro 0 0\n"
            "short /product\n"
            "/dev/vdb /etc/hostname ext4 rw 0 0\n"
            "\n")
      .directory("/vendor")
      .directory("/system");
  DeviceRun run;
  // The host's answer is merged under the rule for JSON texts: the string K66 is kept and the
  // number K67 is dropped.
  CollectedData data = collectOnDevice(device, memInfoCollector, &run, 0, [](FakeTarget& app) {
    app.host["f723eb4"] = "{\"K66\":\"3977968\",\"K67\":1}";
  });
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(data["K66"], "3977968");
  EXPECT_EQ(data.count("K67"), 0u);
  auto records = mountRecords(data);
  // Asserted first, because the loop uses the record index for expected, which has five rows, and
  // the checks after it use fixed indexes.
  ASSERT_EQ(records.size(), 5u) << data["K69"];
  const char* expected[][3] = {{"/", "/dev/root", "ext4"},
                               {"/vendor", "/dev/block/dm-2", "ext4"},
                               {"/data", "/dev/block/sda31", "f2fs"},
                               {"/system", "/dev/block/dm-0", "ext4"},
                               {"/etc/hostname", "/dev/vdb", "ext4"}};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["fs"], expected[i][0]);
    EXPECT_EQ(records[i]["dev"], expected[i][1]);
    EXPECT_EQ(records[i]["type"], expected[i][2]);
  }
  // The device's root is a 256 MiB tmpfs; /data does not exist there, so its
  // statfs fails.
  EXPECT_EQ(records[0]["size"], "256M");
  // Six fields mean that the three from the mount line were joined by the file system's sizes.
  // /data, which has no directory here, has just dev, fs and type.
  EXPECT_EQ(records[0].size(), 6u);
  EXPECT_EQ(records[1]["size"], "256M");
  EXPECT_EQ(records[2].size(), 3u);
  EXPECT_EQ(records[3].size(), 6u);
  // Fixes the text form as well as the content: a space after each colon and comma, and the
  // members in alphabetical order. The record stands between two others, hence the commas at both
  // ends.
  EXPECT_NE(data["K69"].find(
                ", {\"dev\": \"/dev/block/sda31\", \"fs\": \"/data\", \"type\": \"f2fs\"}, "),
            std::string::npos)
      << data["K69"];
}

TEST(MemInfo, NoKeptMountPointAndTenThousandLines) {
  DeviceRoot none;
  none.file("/proc/mounts", "proc /proc proc rw 0 0\nsysfs /sys sysfs rw 0 0\n");
  DeviceRun run;
  CollectedData data = collectOnDevice(none, memInfoCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  // When no mount point is kept, K69 is left out altogether instead of being written as an empty
  // array.
  EXPECT_TRUE(data.empty());

  DeviceRoot many;
  many.prepare([] {
    std::ofstream out("/proc/mounts");
    for (int i = 0; i < 10000; ++i) out << "/dev/block/dm-" << i << " /data ext4 rw 0 0\n";
    return static_cast<bool>(out);
  });
  data = collectOnDevice(many, memInfoCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  // All 10,000 lines would qualify, so the count shows the limit at work.
  EXPECT_EQ(mountRecords(data).size(), kListLimit);
}

// Where /dev/socket is a readable file, its lines are joined with commas. Two empty lines
// therefore give a single comma, while an empty file has no lines and gives no key.
TEST(WifiInfo, SocketDirectoryAndAFileInItsPlace) {
  struct Case {
    const char* what;
    bool directory;
    std::string content;
    // nullptr means that K621 must be absent.
    const char* k621;
  } cases[] = {
      {"a directory, as on devices", true, "", nullptr},
      {"a file of lines", false, "wpa_wlan0\nzygote\n", "wpa_wlan0,zygote"},
      {"a last line without newline", false, "a\nb", "a,b"},
      {"empty lines count", false, "\n\n", ","},
      {"an empty file", false, "", nullptr},
  };
  for (const Case& c : cases) {
    DeviceRoot device;
    if (c.directory) {
      // Putting files below /dev/socket makes it a directory, which cannot be read as a file of
      // lines.
      device.file("/dev/socket/zygote", "").file("/dev/socket/adbd", "");
    } else {
      device.file("/dev/socket", c.content);
    }
    DeviceRun run;
    CollectedData data = collectOnDevice(device, wifiInfoCollector, &run, 0, [](FakeTarget& app) {
      app.host["f55da6d"] = "{\"K620\":\"ssid\"}";
    });
    RISK_REQUIRE_DEVICE_ROOT(run);
    CollectedData expected{{"K620", "ssid"}};
    if (c.k621 != nullptr) expected["K621"] = c.k621;
    // The host's K620 is expected in each case, whatever /dev/socket turns out to be.
    EXPECT_EQ(data, expected) << c.what;
  }
}

TEST(TimesInfo, ClockHostValuesAndUptime) {
  DeviceRoot device;
  device.file("/proc/uptime", "86461.73 170000.10\n");
  DeviceRun run;
  // The clock is read on both sides of the run, so the time taken on the device must fall between
  // the two readings without any guess at how long the run takes.
  const int64_t before = nowMillis();
  CollectedData data = collectOnDevice(device, timesInfoCollector, &run, 0, [](FakeTarget& app) {
    app.host["fb58283"] = "{\"K201\":\"Asia/Shanghai\"}";
  });
  const int64_t after = nowMillis();
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(data.size(), 4u);
  const int64_t k200 = std::stoll(data["K200"]);
  EXPECT_GE(k200, before);
  EXPECT_LE(k200, after);
  EXPECT_EQ(data["K201"], "Asia/Shanghai");
  EXPECT_EQ(data["K205"], "86461.73 170000.10\n");
  // The float of 86461.73 truncates to 86461; the boot time is a second
  // count near k200 / 1000 - 86461.
  const int64_t boot = std::stoll(data["K202"]);
  // The bounds use the same whole seconds of uptime as the collector. The extra second at the
  // upper end allows for rounding when milliseconds become seconds.
  EXPECT_GE(boot, before / 1000 - 86461);
  EXPECT_LE(boot, after / 1000 - 86461 + 1);

  DeviceRoot noUptime;
  // No host answer is set this time, and without an uptime neither K205 nor the boot time K202 can
  // be given, so the clock value alone is left.
  data = collectOnDevice(noUptime, timesInfoCollector, &run);
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(data.size(), 1u);
  EXPECT_EQ(data.count("K200"), 1u);
}

// The files cover the edges of the rule: ".ko" qualifies and leaves an empty name, "ko" lacks the
// dot, "old.ko.bak" has the suffix in the middle, and a directory and a link do not count even
// with the right ending.
TEST(KernelModules, RegularKoFilesWithoutTheirSuffix) {
  DeviceRoot device;
  device.file("/vendor/lib/modules/wlan.ko", "")
      .file("/vendor/lib/modules/exfat.ko", "")
      .file("/vendor/lib/modules/.ko", "")
      .file("/vendor/lib/modules/modules.alias", "")
      .file("/vendor/lib/modules/old.ko.bak", "")
      .file("/vendor/lib/modules/ko", "")
      .directory("/vendor/lib/modules/dir.ko")
      .symlink("/vendor/lib/modules/link.ko", "wlan.ko");
  DeviceRun run = device.run([] {
    FakeTarget app;
    CollectedData data;
    kernelModulesCollector(app, data);
    std::string order;
    // The order is recorded on the same device as the collector's result. A slash separates the
    // names because it cannot occur in a file name.
    forEachDirectoryEntry("/vendor/lib/modules", [&order](const char* name, unsigned char) {
      order += std::string(name) + "/";
      return 1;
    });
    return data["K200-1"] + "\n" + order;
  });
  RISK_REQUIRE_DEVICE_ROOT(run);
  const std::string k200 = run.output.substr(0, run.output.find('\n'));
  const std::string order = run.output.substr(run.output.find('\n') + 1);
  JsonValue names;
  ASSERT_TRUE(jsonParse(k200, &names) && names.isArray()) << k200;
  std::vector<std::string> got;
  for (const JsonValue& name : *names.array()) got.push_back(name.getString());
  // The three qualifying names, in directory order.
  const std::set<std::string> qualifying = {"wlan.ko", "exfat.ko", ".ko"};
  std::vector<std::string> expected;
  size_t start = 0;
  // Walks the recorded listing name by name and keeps the qualifying ones without their last three
  // characters, so "wlan.ko" becomes "wlan" and ".ko" becomes an empty text.
  for (size_t slash; (slash = order.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string name = order.substr(start, slash - start);
    if (qualifying.count(name) != 0) expected.push_back(name.substr(0, name.size() - 3));
  }
  // Makes sure that the listing held all three files; otherwise two short lists could agree and
  // prove nothing.
  ASSERT_EQ(expected.size(), 3u) << order;
  EXPECT_EQ(got, expected) << order;
}

TEST(KernelModules, MissingOrEmptyDirectoryWritesNothing) {
  DeviceRoot missing;
  DeviceRun run;
  EXPECT_TRUE(collectOnDevice(missing, kernelModulesCollector, &run).empty());
  // Needed next to the check for emptiness, since collectOnDevice returns empty data for a failed
  // run too.
  RISK_REQUIRE_DEVICE_ROOT(run);
  DeviceRoot empty;
  empty.directory("/vendor/lib/modules").file("/vendor/lib/modules/readme.txt", "");
  EXPECT_TRUE(collectOnDevice(empty, kernelModulesCollector, &run).empty());
  RISK_REQUIRE_DEVICE_ROOT(run);
}

// Needs no made-up device: the collector takes the file's path from a property, so a temporary
// file and a property file in the test process are enough.
class BtInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/risk_bt_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // Only the name is needed from mkstemp; the tests write the content through their own streams.
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { unlink(path_.c_str()); }
  CollectedData collect(const std::string& properties) {
    // The property file has to live until the collector has returned, so it is a local of this
    // function and not a temporary.
    test::PropertyFile file(properties);
    FakeTarget app;
    // The host value is present in every call, which lets the tests compare the complete data and
    // notice a stray K84.
    app.host["f9c88c1"] = "{\"K80\":\"bt-name\"}";
    CollectedData data;
    btInfoCollector(app, data);
    return data;
  }
  std::string path_;
};

TEST_F(BtInfo, AddressFileNamedByTheProperty) {
  struct Case {
    std::string content;
    const char* k84;
  } cases[] = {
      {"00:11:22:33:44:55\n", "00:11:22:33:44:55"},
      {"00:11:22:33:44:55", "00:11:22:33:44:55"},
      {"a\nb\n", "a,b"},
      {"a\n\nb\n", "a,,b"},
      {"\n", ""},
      {"", nullptr},
      {std::string(2000, 'x') + "\n", nullptr},
  };
  for (const Case& c : cases) {
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the collector reads it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.content;
    CollectedData data = collect("ro.bt.bdaddr_path=" + path_ + "\n");
    CollectedData expected{{"K80", "bt-name"}};
    // A file with one empty line joins to an empty text, and such a value is not written, so it is
    // expected to be absent just like that of an empty file.
    if (c.k84 != nullptr && *c.k84 != 0) expected["K84"] = c.k84;
    // The line of 2,000 letters arrives as pieces of 1,022 and 978 bytes, which are joined with a
    // comma as if they were two lines. This replaces the nullptr in the table.
    if (c.content.size() > 1022) {
      // Lines of at most 1022 bytes: a longer line comes in pieces.
      expected["K84"] = std::string(1022, 'x') + "," + std::string(978, 'x');
    }
    EXPECT_EQ(data, expected) << c.content.substr(0, 30);
  }
}

// In all three calls the address is unavailable and the host's name must still be delivered.
TEST_F(BtInfo, NoPropertyMissingFileAndEndlessFile) {
  EXPECT_EQ(collect(""), (CollectedData{{"K80", "bt-name"}}));
  EXPECT_EQ(collect("ro.bt.bdaddr_path=/nonexistent/bt_addr\n"),
            (CollectedData{{"K80", "bt-name"}}));
  // A device file without end: the read stops at its bound.
  EXPECT_EQ(collect("ro.bt.bdaddr_path=/dev/zero\n"), (CollectedData{{"K80", "bt-name"}}));
}

// K142 is written as "1" when the flag is set and left out when it is not. K143 follows the
// collector's own order of names: crdroid comes first in the properties of the last case but
// second in the result.
TEST(RomInfo, FlagAndCustomSystemNames) {
  struct Case {
    const char* properties;
    bool flag;
    CollectedData expected;
  } cases[] = {
      {"ro.build.display.id=stock\n", false, {}},
      {"ro.build.display.id=stock\n", true, {{"K142", "1"}}},
      {"ro.lineage.version=18.1-20220101-NIGHTLY-cheeseburger\n",
       false,
       {{"K143", "[\"lineage\"]"}}},
      {"ro.crdroid.version=7.10\nro.lineage.build.version=18.1\n",
       true,
       {{"K142", "1"}, {"K143", "[\"lineage\", \"crdroid\"]"}}},
  };
  for (const Case& c : cases) {
    // Kept as a named local so that the properties stay in force while the collector runs.
    test::PropertyFile file(c.properties);
    FakeTarget app;
    app.k142 = c.flag;
    CollectedData data;
    romInfoCollector(app, data);
    EXPECT_EQ(data, c.expected) << c.properties;
  }
}

}  // namespace
}  // namespace risk

namespace risk {
namespace {

// Builds interfaces with the host's ip program inside a private network
// namespace; false when they cannot be made here.
bool makeInterfaces(const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    // Stops at the first command that fails, because later ones build on it; an address, for
    // example, needs its interface.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return false;
  }
  return true;
}

TEST(MacFromNative, InterfacesOfAPrivateNetwork) {
  DeviceRoot device;
  // The interfaces are created in the device's own network, so those of the test machine neither
  // change nor show up in the result.
  device.privateNetwork().hostProc();
  DeviceRun run = device.run([] {
    // Bridges: Ethernet interfaces without a peer that would also be listed.
    if (!makeInterfaces({"ip link set lo up", "ip link add wlan0 type bridge",
                         "ip link set wlan0 address 02:11:22:33:44:ac",
                         "ip addr add 10.9.0.1/24 dev wlan0", "ip link set wlan0 up",
                         "ip link add eth1 type bridge",
                         "ip link set eth1 address 0a:00:27:00:00:0c",
                         "ip addr add 10.9.1.1/24 dev eth1", "ip link add eth2 type bridge"})) {
      // A plain word instead of JSON, so the test can tell a machine that cannot make bridges from
      // a collector that failed, and skip itself.
      return std::string("NO-INTERFACES");
    }
    // Bit 16 governs this collector: with it clear nothing is collected, as the test of the other
    // masks shows.
    setPrivacyMask(16);
    FakeTarget app;
    CollectedData data;
    macFromNativeCollector(app, data);
    return test::dataToJson(data);
  });
  RISK_REQUIRE_DEVICE_ROOT(run);
  if (run.output == "NO-INTERFACES") GTEST_SKIP() << "bridge interfaces cannot be made here";
  CollectedData data;
  ASSERT_TRUE(test::dataFromJson(run.output, &data)) << run.output;
  JsonValue list;
  ASSERT_TRUE(jsonParse(data["K76"], &list) && list.isArray()) << data["K76"];
  std::set<std::string> entries;
  // The entries are compared as a set, so the order of the interfaces does not matter. eth1 was
  // given an address but never brought up, and is listed all the same.
  for (const JsonValue& item : *list.array()) entries.insert(item.getString());
  // Loopback is left out, and so is eth2 (no IPv4 address, so not listed).
  EXPECT_EQ(entries, (std::set<std::string>{"wlan0-02:11:22:33:44:ac", "eth1-0a:00:27:00:00:0c"}));
  EXPECT_EQ(data["K1806"], "02:11:22:33:44:ac");
  // From the real "ip link": link/ether on the line after wlan0's.
  EXPECT_EQ(data["K1800"], "02:11:22:33:44:ac");
  // Nothing beyond K76, K1806 and K1800 may be written.
  EXPECT_EQ(data.size(), 3u);
}

// Repeats the collector's selection with getifaddrs and /sys, so the test adapts to whatever
// interfaces the machine has, including none.
TEST(MacFromNative, TheRealInterfacesOfThisMachine) {
  setPrivacyMask(16);
  std::set<std::string> expected;
  bool wlan0 = false;
  struct ifaddrs* addresses = nullptr;
  ASSERT_EQ(getifaddrs(&addresses), 0);
  for (struct ifaddrs* a = addresses; a != nullptr; a = a->ifa_next) {
    // An interface can come without any address, so the pointer is tested before its family is
    // read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET ||
        (a->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    std::string base = a->ifa_name;
    // An alias such as "eth0:1" has no directory of its own under /sys/class/net, so the address
    // is read from "eth0", while the entry keeps the full name.
    base = base.substr(0, base.find(':'));
    std::ifstream file("/sys/class/net/" + base + "/address");
    std::string mac;
    std::getline(file, mac);
    // Interfaces whose address file is missing or empty are not expected in the list.
    if (mac.empty()) continue;
    expected.insert(std::string(a->ifa_name) + "-" + mac);
    wlan0 = wlan0 || std::string(a->ifa_name) == "wlan0";
  }
  freeifaddrs(addresses);
  FakeTarget app;
  CollectedData data;
  macFromNativeCollector(app, data);
  // The collector ran in the test process itself, so the mask is put back for the tests that
  // follow.
  setPrivacyMask(0);
  std::set<std::string> entries;
  JsonValue list;
  // With no interface to report the key may be absent, and the empty set is then compared with the
  // expected one.
  if (data.count("K76") != 0) {
    ASSERT_TRUE(jsonParse(data["K76"], &list) && list.isArray());
    for (const JsonValue& item : *list.array()) entries.insert(item.getString());
  }
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(data.count("K1806"), wlan0 ? 1u : 0u);
}

// An "ip" program first on PATH that prints a given output and leaves a
// mark that it ran.
class IpProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/risk_ip_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* path = std::getenv("PATH");
    // Kept so that TearDown can put the search path back; the tests run in one process and share
    // the environment.
    savedPath_ = path != nullptr ? path : "";
    setenv("PATH", (dir_ + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    // The files go first, because rmdir removes only an empty directory. A file that a test never
    // made just makes its unlink fail.
    unlink((dir_ + "/ran").c_str());
    unlink((dir_ + "/out").c_str());
    unlink((dir_ + "/ip").c_str());
    rmdir(dir_.c_str());
    setPrivacyMask(0);
  }
  void prints(const std::string& output) {
    // The output is stored in a file of its own and printed with cat, so it needs no quoting for
    // the shell.
    std::ofstream(dir_ + "/out", std::ios::binary | std::ios::trunc) << output;
    std::ofstream script(dir_ + "/ip", std::ios::trunc);
    // The mark is set before the arguments are checked, so any start of the program is noticed.
    // With arguments other than exactly "link" it prints nothing and exits with 2.
    script << "#!/bin/sh\ntouch " << dir_ << "/ran\n[ \"$*\" = link ] || exit 2\ncat " << dir_
           << "/out\n";
    // Closed before anyone starts the script: until then the text may still sit in the buffer, and
    // a file open for writing cannot be executed.
    script.close();
    chmod((dir_ + "/ip").c_str(), 0755);
  }
  bool ran() const { return access((dir_ + "/ran").c_str(), F_OK) == 0; }
  std::string dir_;
  std::string savedPath_;
};

TEST_F(IpProgram, MaskBit16ClearUsesNeitherSocketNorChild) {
  prints("3: wlan0: <BROADCAST>\n    link/ether 00:0a:f5:12:34:56 brd ff:ff:ff:ff:ff:ff\n");
  // None of these values contains bit 16, including the larger ones, so the test would notice a
  // check that asked for any set bit or for a minimum value.
  for (uint64_t mask : {0ull, 1ull, 8ull, 32ull, 64ull}) {
    setPrivacyMask(mask);
    FakeTarget app;
    CollectedData data;
    macFromNativeCollector(app, data);
    EXPECT_TRUE(data.empty()) << mask;
  }
  // The program on PATH would have left its mark, so its absence shows that no child was started
  // for any of the masks.
  EXPECT_FALSE(ran());
}

// The first line that contains "wlan0" anywhere decides, and the address is taken from the line
// after it. This is why p2p-wlan0-0 wins over wlan0 itself, and why a mention on the last line
// yields nothing.
TEST_F(IpProgram, TheLineAfterTheFirstMentionOfWlan0) {
  struct Case {
    const char* what;
    std::string output;
    const char* k1800;
  } cases[] = {
      {"a phone",
       "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group "
       "default qlen 1000\n"
       "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
       "22: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP mode DORMANT group "
       "default qlen 3000\n"
       "    link/ether 4c:49:e3:ac:0f:7e brd ff:ff:ff:ff:ff:ff\n",
       "4c:49:e3:ac:0f:7e"},
      {"wlan0 on the last line", "22: wlan0: <BROADCAST>\n", nullptr},
      {"no link/ether after it", "22: wlan0: <NOARP>\n    link/none\n", nullptr},
      {"upper-case digits end the address",
       "3: wlan0: <UP>\n    link/ether 02:AB:cd:00:00:01 brd ff\n", "02:"},
      {"an earlier interface naming wlan0 wins",
       "30: p2p-wlan0-0: <UP>\n    link/ether 0e:00:00:00:00:01 brd ff\n3: wlan0: <UP>\n    "
       "link/ether 02:00:00:00:00:02\n",
       "0e:00:00:00:00:01"},
      {"no wlan0", "2: eth0: <UP>\n    link/ether 02:00:00:00:00:03 brd ff\n", nullptr},
  };
  for (const Case& c : cases) {
    // Rewrites both the output and the script, so each case starts from its own text.
    prints(c.output);
    setPrivacyMask(16);
    FakeTarget app;
    CollectedData data;
    macFromNativeCollector(app, data);
    if (c.k1800 == nullptr) {
      EXPECT_EQ(data.count("K1800"), 0u) << c.what;
    } else {
      EXPECT_EQ(data["K1800"], c.k1800) << c.what;
    }
  }
  // Guards the cases that expect no key: they mean something only if the program in this directory
  // was really used.
  EXPECT_TRUE(ran());
}

TEST_F(IpProgram, AHangingIpDoesNotHoldTheRun) {
  std::ofstream script(dir_ + "/ip", std::ios::trunc);
  // The script names wlan0 and then hangs before the address line. With exec the sleep takes the
  // place of the shell, so ending that one process leaves no other behind to keep the output open.
  script << "#!/bin/sh\necho '3: wlan0: <UP>'\nexec sleep 60\n";
  script.close();
  chmod((dir_ + "/ip").c_str(), 0755);
  setPrivacyMask(16);
  FakeTarget app;
  CollectedData data;
  macFromNativeCollector(app, data);  // returns after the child's time limit
  // Nothing followed the line with wlan0, so there is no address to report.
  EXPECT_EQ(data.count("K1800"), 0u);
}

}  // namespace
}  // namespace risk
