// The property and identifier collectors: the property table and its
// conditions, the parser of the telephony service's parcel dump, and the
// persistent device UUID.
#include "collect/property_collectors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "collect/collected_values.h"
#include "events/privacy_mask.h"
#include "fake_target.h"
#include "platform/android/system_properties.h"
#include "platform/properties.h"
#include "support/property_file.h"

namespace risk {
namespace {

// One expected table row. The two conditions are independent, and a row is collected when both
// pass: K1091 has both, K253 only the API window, K1240 only a mask bit, and K137 neither.
struct ExpectedRow {
  const char* key;
  const char* property;
  // True when the row is read only at API levels 17 to 28, both ends included. False means the
  // level does not matter.
  bool apiWindow;
  // A single privacy mask bit, or 0 for a row that needs no permission. A nonzero bit must be set
  // in the mask before the row is read.
  uint64_t maskBit;
};

// Key order; written down independently of the product's table.
const ExpectedRow kExpectedRows[] = {
    {"K137", "ro.debuggable", false, 0},
    {"K138", "gsm.version.baseband", false, 0},
    {"K253", "net.dns1", true, 0},
    {"K301", "ro.hardware", false, 0},
    {"K302", "ro.build.flavor", false, 0},
    {"K303", "ro.product.model", false, 0},
    {"K304", "ro.product.manufacturer", false, 0},
    {"K305", "ro.product.board", false, 0},
    {"K306", "ro.board.platform", false, 0},
    {"K307", "gsm.version.baseband", false, 0},
    {"K1000", "dhcp.wlan0.dns1", false, 0},
    {"K1001", "dhcp.wlan0.dns2", false, 0},
    {"K1002", "dhcp.wlan0.dns3", false, 0},
    {"K1003", "dhcp.wlan0.dns4", false, 0},
    {"K1004", "dhcp.wlan0.domain", false, 0},
    {"K1005", "dhcp.wlan0.gateway", false, 0},
    {"K1006", "dhcp.wlan0.ipaddress", false, 0},
    {"K1007", "dhcp.wlan0.server", false, 0},
    {"K1020", "dhcp.eth1.dns1", false, 0},
    {"K1021", "dhcp.eth1.dns2", false, 0},
    {"K1022", "dhcp.eth1.dns3", false, 0},
    {"K1023", "dhcp.eth1.dns4", false, 0},
    {"K1024", "dhcp.eth1.domain", false, 0},
    {"K1025", "dhcp.eth1.gateway", false, 0},
    {"K1026", "dhcp.eth1.ipaddress", false, 0},
    {"K1027", "dhcp.eth1.server", false, 0},
    {"K1040", "wlan.interface", true, 0},
    {"K1041", "wlan.driver.status", true, 0},
    {"K1042", "wlan.driver.macaddr", true, 16},
    {"K1043", "wifi.interface", false, 0},
    {"K1044", "dhcp.wlan", false, 0},
    {"K1045", "net.hostname", false, 0},
    {"K1046", "net.bt.name", false, 0},
    {"K1060", "ro.build.version.release", false, 0},
    {"K1061", "ro.build.version.security_patch", false, 0},
    {"K1062", "ro.build.fingerprint", false, 0},
    {"K1063", "ro.build.host", false, 0},
    {"K1064", "ro.build.date.utc", false, 0},
    {"K1065", "ro.build.display.id", false, 0},
    {"K1066", "ro.build.id", false, 0},
    {"K1067", "ro.build.tags", false, 0},
    {"K1068", "ro.build.user", false, 0},
    {"K1069", "ro.build.description", false, 0},
    {"K1070", "ro.build.changelist", false, 0},
    {"K1071", "ro.build.hidden_ver", false, 0},
    {"K1072", "ro.build.date.utc", false, 0},
    {"K1073", "ro.build.type", false, 0},
    {"K1074", "ro.build.version.sdk", false, 0},
    {"K1075", "ro.build.hidden_ver", false, 0},
    {"K1076", "ro.build.PDA", false, 0},
    {"K1077", "ro.build.date", false, 0},
    {"K1078", "ro.build.characteristics", false, 0},
    {"K1079", "ro.build.hide.settings", false, 0},
    {"K1080", "ro.build.expect.baseband", false, 0},
    {"K1081", "ro.build.expect.bootloader", false, 0},
    {"K1082", "ro.build.version.base_os", false, 0},
    {"K1083", "ro.build.version.codename", false, 0},
    {"K1084", "ro.build.version.incremental", false, 0},
    {"K1085", "ro.build.version.preview_sdk", false, 0},
    {"K1086", "ro.build.version.sdk", false, 0},
    {"K1090", "ro.boot.bootloader", false, 0},
    {"K1091", "ro.boot.serialno", true, 8},
    {"K1092", "ro.boot.sec_atd.tty", false, 0},
    {"K1093", "ro.boot.btmacaddr", true, 0},
    {"K1094", "ro.boot.wifimacaddr", false, 0},
    {"K1095", "ro.boot.securebootkeyhash", false, 0},
    {"K1110", "ro.product.device", false, 0},
    {"K1111", "ro.product.model", false, 0},
    {"K1112", "ro.product.brand", false, 0},
    {"K1113", "ro.product.name", false, 0},
    {"K1114", "ro.product.cpu.abi", false, 0},
    {"K1115", "ro.product.cpu.abi2", false, 0},
    {"K1116", "ro.product.cpu.abilist", false, 0},
    {"K1117", "ro.product.manufacturer", false, 0},
    {"K1118", "ro.product.board", false, 0},
    {"K1130", "ro.hardware", false, 0},
    {"K1131", "ro.serialno", true, 8},
    {"K1132", "ro.secure", false, 0},
    {"K1133", "ro.recovery_id", false, 0},
    {"K1134", "ro.chipname", false, 0},
    {"K1135", "ro.carrier", false, 0},
    {"K1136", "ro.board.platform", false, 0},
    {"K1137", "ro.board.boardid", false, 0},
    {"K1138", "ro.opengles.version", false, 0},
    {"K1139", "ro.qc.sdk.gestures.camera", false, 0},
    {"K1140", "ro.qc.sdk.sensors.gestures", false, 0},
    {"K1141", "ro.gps.agps_provider", false, 0},
    {"K1142", "ro.com.google.clientidbase", false, 0},
    {"K1143", "ro.adb.secure", false, 0},
    {"K1144", "ro.multisim.simslotcount", false, 0},
    {"K1145", "ro.nfc.port", false, 0},
    {"K1146", "ro.kernel.qemu", false, 0},
    {"K1147", "ro.vendor.extension_library", true, 0},
    {"K1148", "ro.csc.country_code", false, 0},
    {"K1149", "ro.csc.sales_code", false, 0},
    {"K1150", "ro.fota.device", false, 0},
    {"K1151", "ro.runtime.firstboot", true, 0},
    {"K1152", "ro.mtk.hardware", false, 0},
    {"K1153", "ro.config.browser_useragent1", false, 0},
    {"K1154", "ro.config.browser_useragent2", false, 0},
    {"K1155", "ro.ril.miui.imei0", true, 1},
    {"K1156", "ro.ril.miui.imei1", true, 1},
    {"K1157", "ro.ril.oem.imei", true, 1},
    {"K1158", "ro.ril.oem.imei1", true, 1},
    {"K1159", "ro.ril.oem.imei2", true, 1},
    {"K1160", "ro.ril.oem.meid", true, 4},
    {"K1161", "ro.sys.oem.sno", false, 0},
    {"K1162", "ro.aliyun.clouduuid", false, 0},
    {"K1163", "ro.yunos.version", false, 0},
    {"K1164", "ro.yunos.device.cpu", false, 0},
    {"K1165", "ro.yunos.device.romsize", false, 0},
    {"K1166", "ro.mediatek.project.path", false, 0},
    {"K1167", "ro.mediatek.version.release", false, 0},
    {"K1168", "ro.meizu.hardware.emmc", false, 0},
    {"K1169", "ro.meizu.hardware.psn", false, 0},
    {"K1170", "ro.meizu.hardware.version", false, 0},
    {"K1171", "ro.meizu.product.model", false, 0},
    {"K1172", "ro.genymotion.version", false, 0},
    {"K1190", "gsm.serial", false, 0},
    {"K1191", "gsm.sim.hw_atr", false, 0},
    {"K1192", "gsm.sim.hw_atr1", false, 0},
    {"K1193", "gsm.sim.state", false, 0},
    {"K1194", "gsm.sim.state2", false, 0},
    {"K1195", "gsm.version.baseband2", false, 0},
    {"K1196", "gsm.version.ril-impl", false, 0},
    {"K1197", "gsm.current.phone-type", false, 0},
    {"K1198", "gsm.current.phone-type2", false, 0},
    {"K1199", "gsm.network.type", false, 0},
    {"K1200", "gsm.network.type2", false, 0},
    {"K1201", "gsm.operator.isroaming", false, 0},
    {"K1202", "gsm.operator.isroaming2", false, 0},
    {"K1203", "gsm.operator.numeric", false, 0},
    {"K1204", "gsm.operator.numeric2", false, 0},
    {"K1210", "ril.hw_ver", false, 0},
    {"K1211", "ril.modem.board", false, 0},
    {"K1212", "ril.modem.board2", false, 0},
    {"K1213", "ril.official_cscver", false, 0},
    {"K1214", "ril.product_code", false, 0},
    {"K1215", "ril.sw_ver", false, 0},
    {"K1216", "ril.sw_ver2", false, 0},
    {"K1217", "ril.ICC_TYPE", false, 0},
    {"K1218", "ril.ICC_TYPE2", false, 0},
    {"K1219", "ril.serialnumber", false, 32},
    {"K1220", "ril.subscription.types", false, 0},
    {"K1221", "ril.timezoneID", false, 0},
    {"K1222", "ril.iccid.sim1", false, 32},
    {"K1223", "ril.iccid.sim2", false, 32},
    {"K1224", "ril.hw_modem0.rssi", false, 0},
    {"K1225", "ril.hw_modem1.rssi", false, 0},
    {"K1226", "ril.hw_modem2.rssi", false, 0},
    {"K1240", "phone.imei", false, 1},
    {"K1241", "phone.imsi", false, 2},
    {"K1242", "phone.linenum", false, 0},
    {"K1243", "phone.simserial", false, 32},
    {"K1260", "persist.radio.plmnname_1", false, 0},
    {"K1261", "persist.radio.plmnname_2", false, 0},
    {"K1262", "persist.radio.previousiccid0", false, 32},
    {"K1263", "persist.radio.previousiccid1", false, 32},
    {"K1264", "persist.radio.balong0_iccid", false, 32},
    {"K1265", "persist.radio.imei", true, 1},
    {"K1266", "persist.radio.imei1", true, 1},
    {"K1267", "persist.radio.imei2", true, 1},
    {"K1268", "persist.radio.meid", true, 1},
    {"K1269", "persist.radio.data.iccid", false, 32},
    {"K1270", "persist.radio.device.imei", false, 1},
    {"K1271", "persist.radio.cfu.iccid.0", false, 32},
    {"K1272", "persist.sys.timezone", false, 0},
    {"K1273", "persist.sys.country", false, 0},
    {"K1274", "persist.sys.oppo.device.imei", false, 1},
    {"K1275", "persist.sys.updater.imei", false, 1},
    {"K1276", "persist.service.bdroid.bdaddr", true, 0},
    {"K1290", "androVM.vkeyboard_mode", false, 0},
    {"K1291", "androVM.vbox_graph_mode", false, 0},
    {"K1292", "androVM.vbox_dpi", false, 0},
    {"K1293", "qemu.sf.lcd_density", false, 0},
    {"K1294", "qemu.sf.fake_camera", false, 0},
    {"K1310", "init.svc.adbd", false, 0},
    {"K1311", "rild.libargs", false, 0},
    {"K1312", "keyguard.no_require_sim", false, 0},
    {"K1313", "sys.usb.state", false, 0},
    {"K1314", "ro.allow.mock.location", false, 0},
    {"K1315", "ro.bootloader", false, 0},
};

// Equal counts, unique product keys and a match for each expected key together prove that the two
// tables hold the same rows. Lookup goes by key, so the order of the product's table is not
// tested. A row added to the product must be added to kExpectedRows too, and the totals in
// GroupSizes must change with it.
TEST(PropertyTable, RowsAreTheFingerprintsKeys) {
  size_t count = 0;
  const PropertyRow* rows = propertyRows(&count);
  ASSERT_EQ(count, sizeof kExpectedRows / sizeof kExpectedRows[0]);
  std::map<std::string, const PropertyRow*> byKey;
  // emplace reports false for a key already present, so a duplicate key fails here by name instead
  // of silently hiding the second row.
  for (size_t i = 0; i < count; ++i)
    EXPECT_TRUE(byKey.emplace(rows[i].key, &rows[i]).second) << rows[i].key;
  for (const ExpectedRow& expected : kExpectedRows) {
    auto found = byKey.find(expected.key);
    // This has to be an ASSERT, because the next lines dereference the iterator and a missing key
    // would leave it at end().
    ASSERT_NE(found, byKey.end()) << expected.key;
    EXPECT_STREQ(found->second->property, expected.property) << expected.key;
    EXPECT_EQ(found->second->window == PropertyWindow::kApiWindow, expected.apiWindow)
        << expected.key;
    EXPECT_EQ(found->second->maskBit, expected.maskBit) << expected.key;
  }
}

// Counts the rows by group as a second check on the table. The groups add up to 148 + 20 + 14 =
// 182 rows over 173 distinct properties, because nine properties feed two keys each, such as
// ro.hardware for K301 and K1130.
TEST(PropertyTable, GroupSizes) {
  size_t count = 0;
  const PropertyRow* rows = propertyRows(&count);
  size_t always = 0, window = 0, maskedAlways = 0;
  std::set<std::string> properties;
  for (size_t i = 0; i < count; ++i) {
    properties.insert(rows[i].property);
    // The window is tested before the mask, so a row with both conditions, such as K1042, counts
    // as a window row. The masked group therefore holds just the rows that are gated by the mask
    // at every API level.
    if (rows[i].window == PropertyWindow::kApiWindow) {
      ++window;
    } else if (rows[i].maskBit != 0) {
      ++maskedAlways;
    } else {
      ++always;
    }
  }
  EXPECT_EQ(always, 148u);
  EXPECT_EQ(window, 20u);
  EXPECT_EQ(maskedAlways, 14u);
  EXPECT_EQ(properties.size(), 173u);
}

using test::PropertyFile;

// Builds property file text in which each property's value is its own name after "v:", so a value
// stored under the wrong key shows where it came from. A doubled property is written twice with
// the same value, so it does not matter which line wins. ro.build.version.sdk gets a non-numeric
// value here, so the tests using this text pass the API level explicitly.
std::string everyProperty() {
  size_t count = 0;
  const PropertyRow* rows = propertyRows(&count);
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += std::string(rows[i].property) + "=v:" + rows[i].property + "\n";
  return text;
}

class NativeProperties : public ::testing::Test {
 protected:
  // The privacy mask outlives a test, so it goes back to 0 here. Otherwise a test that opened the
  // gates would change what later tests collect.
  void TearDown() override { setPrivacyMask(0); }
};

// Recomputes the expected result from kExpectedRows for each pair of level and mask. Levels 16,
// 17, 28 and 29 sit on both sides of the window's two edges. The single-bit masks show that each
// bit opens its own rows and no others.
TEST_F(NativeProperties, LevelsAndMasksChooseTheRows) {
  PropertyFile file(everyProperty());
  struct Case {
    int level;
    uint64_t mask;
  } cases[] = {{16, 0},     {17, 0},     {28, 0}, {29, 0}, {16, ~0ull}, {17, ~0ull},
               {28, ~0ull}, {29, ~0ull}, {28, 1}, {28, 2}, {28, 4},     {28, 8},
               {28, 16},    {28, 32},    {30, 1}, {30, 32}};
  for (const Case& c : cases) {
    setPrivacyMask(c.mask);
    // A fresh map for each case, so that keys collected under an earlier, wider mask cannot remain
    // and spoil the comparison.
    CollectedData data;
    collectNativeProperties(data, c.level);
    CollectedData expected;
    for (const ExpectedRow& row : kExpectedRows) {
      // Worked example at level 30 with mask 1: K1155 has mask bit 1 but is dropped here by the
      // window, while K1240 has the same bit and no window, so it is expected.
      if (row.apiWindow && (c.level < 17 || c.level > 28)) continue;
      // With mask 8 at level 28, K1091 and K1131 pass this test, while K1240, which needs bit 1,
      // is skipped.
      if (row.maskBit != 0 && (c.mask & row.maskBit) == 0) continue;
      expected[row.key] = std::string("v:") + row.property;
    }
    // Comparing whole maps also catches a key that should have been left out, not just a missing
    // or wrong one.
    EXPECT_EQ(data, expected) << "level " << c.level << " mask " << c.mask;
  }
}

// Counts lookups instead of looking at the output, since a collector that read a gated property
// and then threw the value away would produce the same data. Level 28 lies inside the API window,
// so the mask is the one thing that can hold a row back.
TEST_F(NativeProperties, MaskZeroReadsNoGatedProperty) {
  PropertyFile file(everyProperty());
  setPrivacyMask(0);
  CollectedData data;
  collectNativeProperties(data, 28);
  for (const ExpectedRow& row : kExpectedRows) {
    unsigned long lookups = android_standin::propertyLookupsForTest(row.property);
    if (row.maskBit != 0) {
      EXPECT_EQ(lookups, 0u) << row.property;
    } else {
      // At least one and not exactly one, because a doubled property such as ro.product.model
      // serves two rows and may be looked up for each.
      EXPECT_GE(lookups, 1u) << row.property;
    }
  }
}

// The mirror image of the previous test: the mask is fully open, so the API window alone can stop
// a read. Level 29 is the first level past the window.
TEST_F(NativeProperties, ApiWindowRowsAreNotReadOutsideIt) {
  PropertyFile file(everyProperty());
  setPrivacyMask(~0ull);
  CollectedData data;
  collectNativeProperties(data, 29);
  EXPECT_EQ(android_standin::propertyLookupsForTest("net.dns1"), 0u);
  // ro.serialno has a mask bit as well as the window. The open mask does not override the window,
  // so it must stay unread.
  EXPECT_EQ(android_standin::propertyLookupsForTest("ro.serialno"), 0u);
  // phone.imei is gated by the mask alone and feeds a single key, so it is read exactly once. This
  // shows that the zeros above come from the window and not from a collector that read nothing.
  EXPECT_EQ(android_standin::propertyLookupsForTest("phone.imei"), 1u);
}

// A value that is the text "null" and an empty value are both treated as absent, so no key is
// written for them. The SDK level of 26 puts net.dns1 inside its window, so its "null" text is
// what keeps K253 out. The SDK property is also an ordinary row, which is why it appears under
// K1074 and K1086.
TEST_F(NativeProperties, NullAndEmptyValuesAreSkippedAndDoubledPropertiesFeedBothKeys) {
  PropertyFile file(
      "ro.product.model=Pixel 3\nro.debuggable=null\nro.hardware=\ngsm.version.baseband=g970\n"
      "ro.build.version.sdk=26\nnet.dns1=null\n");
  setPrivacyMask(0);
  CollectedData data;
  test::FakeTarget app;
  nativePropertiesCollector(app, data);
  EXPECT_EQ(data, (CollectedData{{"K303", "Pixel 3"},
                                 {"K1111", "Pixel 3"},
                                 {"K138", "g970"},
                                 {"K307", "g970"},
                                 {"K1074", "26"},
                                 {"K1086", "26"}}));
}

// net.dns1 has a window and no mask bit, so whether K253 appears depends on the level that the
// collector takes from ro.build.version.sdk. The other keys in the result are ignored.
TEST_F(NativeProperties, TheCollectorUsesTheDevicesApiLevel) {
  for (const char* sdk : {"16", "17", "28", "29"}) {
    PropertyFile file(std::string("ro.build.version.sdk=") + sdk + "\nnet.dns1=10.0.0.1\n");
    CollectedData data;
    test::FakeTarget app;
    nativePropertiesCollector(app, data);
    const int level = std::atoi(sdk);
    EXPECT_EQ(data.count("K253"), level >= 17 && level <= 28 ? 1u : 0u) << sdk;
  }
}

// A line of a parcel dump whose dotted text column (from byte 50) is text.
std::string parcelLine(const std::string& text) {
  // The prefix is 14 characters of offset plus four hex words of 9 characters each, 14 + 36 = 50.
  // The hex words are the same in each line, so the parser can tell lines apart only by their text
  // column.
  std::string line = "  0x00000000: 00000000 0000000f 00350033 00390035 ";
  // Guards the fixture itself: a prefix of another length would move the text away from byte 50
  // and make the parser tests fail for the wrong reason.
  EXPECT_EQ(line.size(), 50u);
  return line + text + "\n";
}

TEST(TelephonyIdParser, StatesAndEdgeCases) {
  const std::string header = "Result: Parcel(\n";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string id;
    int state;
  } cases[] = {
      {"four, eight, three",
       {header, parcelLine("'........3.5.9.5.'"), parcelLine("'3.0.0.5.3.1.0.2.'"),
        parcelLine("'6.3.7...        ')")},
       "359530053102637",
       2},
      {"a short second line is retried for eight",
       {header, parcelLine("'........3.5.9.5.'"), parcelLine("'3.0.0.5.3.1.0...'"),
        parcelLine("'8.6.0.1.2.3.4.5.'"), parcelLine("'9.9.9...        ')")},
       "359586012345999",
       2},
      {"lines shorter than 50 bytes are skipped",
       {header, "  0x00000000: 0000 '1.2.3.4.'\n", parcelLine("'........1.1.1.1.'"),
        "short '2.2.2.2.2.2.2.2.'\n", parcelLine("'2.2.2.2.2.2.2.2.'"), parcelLine("'3.3.3.'")},
       "111122222222333",
       2},
      {"only four and eight: twelve characters",
       {parcelLine("'..4.4.4.4.'"), parcelLine("'8.8.8.8.8.8.8.8.'")},
       "444488888888",
       2},
      {"a later qualifying line overwrites the last three",
       {parcelLine("'....1.2.3.4.'"), parcelLine("'5.6.7.8.9.0.1.2.'"), parcelLine("'a.b.c.'"),
        parcelLine("'x.y.z.'")},
       "123456789012xyz",
       2},
      {"a partial third scan cuts the id",
       {parcelLine("'....1.2.3.4.'"), parcelLine("'5.6.7.8.9.0.1.2.'"), parcelLine("'a.b.c.'"),
        parcelLine("'q!'")},
       "123456789012q",
       2},
      {"four only", {parcelLine("'....1.2.3.4.'")}, "", 1},
      {"text that starts with a letter does not scan",
       {parcelLine("1.2.3.4.'"), parcelLine("x")},
       "",
       0},
      {"a security exception", {"Result: Parcel(ffffffff 0000001a '........')\n"}, "", 0},
  };
  for (const Case& c : cases) {
    TelephonyIdParser parser;
    for (const std::string& line : c.lines) parser.addLine(line.c_str());
    EXPECT_EQ(parser.scannedText(), c.id) << c.what;
    EXPECT_EQ(parser.state(), c.state) << c.what;
  }
}

// The parcel an Android 10 emulator prints: the security exception, its
// message in the text column (which scans as "RequIVILEGEDith").
const char* const kExceptionParcel[] = {
    "Result: Parcel(\n",
    "  0x00000000: ffffffff 00000089 00650052 00750071 '........R.e.q.u.'\n",
    "  0x00000010: 00720069 00730065 00520020 00410045 'i.r.e.s. .R.E.A.'\n",
    "  0x00000020: 005f0044 00480050 004e004f 005f0045 'D._.P.H.O.N.E._.'\n",
    "  0x00000030: 00540053 00540041 00200045 0072006f 'S.T.A.T.E. .o.r.'\n",
    "  0x00000040: 00520020 00410045 005f0044 00520050 ' .R.E.A.D._.P.R.'\n",
    "  0x00000050: 00560049 004c0049 00470045 00440045 'I.V.I.L.E.G.E.D.'\n",
    "  0x00000060: 0050005f 004f0048 0045004e 0053005f '_.P.H.O.N.E._.S.'\n",
    "  0x00000070: 00410054 00450054 0020003a 0065004e 'T.A.T.E.:. .N.e.'\n",
    "  0x00000080: 00740069 00650068 00200072 00730075 'i.t.h.e.r. .u.s.'\n",
    "  0x00000090: 00720065 00310020 00310030 00350035 'e.r. .1.0.1.5.5.'\n",
};

// The id only from a parcel whose status word says success, and only with
// the shape of an IMEI or a MEID.
TEST(TelephonyIdParser, OnlyASuccessParcelWithAnIdShapeGivesAnId) {
  const std::string header = "Result: Parcel(\n";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string id;
  } cases[] = {
      {"the exception parcel of Android 10 and later",
       std::vector<std::string>(std::begin(kExceptionParcel), std::end(kExceptionParcel)), ""},
      {"a success parcel with an IMEI",
       {header, "  0x00000000: 00000000 0000000f 00350033 00390032 '........3.5.2.9.'\n",
        "  0x00000010: 00390031 00370030 00310030 00330032 '1.9.0.7.0.1.2.3.'\n",
        "  0x00000020: 00350034 00000036                   '4.5.6...        ')\n"},
       "352919070123456"},
      {"a success parcel with a MEID",
       {header, "  0x00000000: 00000000 0000000e 00300041 00300030 '........A.0.0.0.'\n",
        "  0x00000010: 00340030 00340035 00420031 00330043 '0.4.5.4.1.B.C.3.'\n",
        "  0x00000020: 00440039 00000000                   '9.D.....        ')\n"},
       "A00004541BC39D"},
      {"the same digits after an exception status",
       {header, "  0x00000000: fffffffc 0000000f 00350033 00390032 '........3.5.2.9.'\n",
        "  0x00000010: 00390031 00370030 00310030 00330032 '1.9.0.7.0.1.2.3.'\n",
        "  0x00000020: 00350034 00000036                   '4.5.6...        ')\n"},
       ""},
      {"a success status, but letters",
       {header, parcelLine("'........a.b.c.d.'"), parcelLine("'e.f.g.h.i.j.k.l.'"),
        parcelLine("'m.n.o...        ')")},
       ""},
      {"a success status, twelve digits only",
       {parcelLine("'..4.4.4.4.'"), parcelLine("'8.8.8.8.8.8.8.8.'")},
       ""},
      {"no status word at all",
       {"Result: Parcel(\n", "  0x00000010: 00350034 00000036 00350034 00000036 '1.1.1.1.'\n",
        "  0x00000020: 00350034 00000036 00350034 00000036 '2.2.2.2.2.2.2.2.'\n",
        "  0x00000030: 00350034 00000036 00350034 00000036 '3.3.3.'\n"},
       ""},
      {"a short exception parcel on the result line",
       {"Result: Parcel(ffffffff 0000001a '........')\n"},
       ""},
  };
  for (const Case& c : cases) {
    TelephonyIdParser parser;
    for (const std::string& line : c.lines) parser.addLine(line.c_str());
    EXPECT_EQ(parser.deviceId(), c.id) << c.what;
  }
  TelephonyIdParser inline_;
  inline_.addLine("Result: Parcel(ffffffff 0000001a '........')\n");
  EXPECT_TRUE(inline_.statusSeen());
  EXPECT_EQ(inline_.status(), 0xffffffffu);
}

TEST(TelephonyIdParser, IdShapes) {
  const struct {
    const char* text;
    bool id;
  } cases[] = {
      {"35291907012345", true},   {"352919070123456", true},    {"3529190701234567", true},
      {"3529190701234", false},   {"35291907012345678", false}, {"A000004541BC39", true},
      {"a000004541bc39", true},   {"A000004541BC3", false},     {"A000004541BC39F", false},
      {"RequIVILEGEDith", false}, {"getDeviceIdFmen", false},   {"", false},
      {"3529190701234 5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeDeviceId(c.text), c.id) << c.text;
}

// A directory put first on PATH holding a "service" program that prints a
// parcel dump and leaves a mark that it ran.
class ServiceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/risk_bin_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    marker_ = dir_ + "/ran";
    std::ofstream script(dir_ + "/service");
    // The mark is made before the arguments are checked, so ran() reports a start with any
    // arguments. Wrong arguments then end the script with status 2 and no dump. The length of 68
    // is the 50-byte prefix plus 18 characters of quoted text; it cuts off the newline, which echo
    // adds itself.
    script << "#!/bin/sh\n"
           << "touch " << marker_ << "\n"
           << "[ \"$*\" = \"call iphonesubinfo 1\" ] || exit 2\n"
           << "echo 'Result: Parcel('\n"
           << "echo \"" << parcelLine("'........3.5.9.5.'").substr(0, 68) << "\"\n"
           << "echo \"" << parcelLine("'3.0.0.5.3.1.0.2.'").substr(0, 68) << "\"\n"
           << "echo \"  0x00000020: 00330036 00000037                   '6.3.7...        ')\"\n";
    // The stream may still hold the text in its buffer, so it is closed before anything can run
    // the script.
    script.close();
    // A file made by ofstream has no execute permission, and without it the program could not be
    // started from PATH.
    chmod((dir_ + "/service").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // getenv gives null for an unset variable, which a std::string cannot be built from. The value
    // is copied because the setenv below may invalidate the pointer.
    savedPath_ = path != nullptr ? path : "";
    // The directory goes first so that this "service" wins over one installed on the machine. The
    // old path stays behind it because the script itself needs to find touch.
    setenv("PATH", (dir_ + ":" + savedPath_).c_str(), 1);
  }
  // rmdir removes only an empty directory, so the mark and the script go first. Unlinking the mark
  // simply fails when the program did not run, and that result is ignored.
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unlink(marker_.c_str());
    unlink((dir_ + "/service").c_str());
    rmdir(dir_.c_str());
    setPrivacyMask(0);
  }
  bool ran() const { return access(marker_.c_str(), F_OK) == 0; }
  std::string dir_;
  std::string marker_;
  std::string savedPath_;
};

// Runs the real path from starting the program to parsing its output. No mask is set here; the
// permission check is tested on deviceIdsExtCollector below.
TEST_F(ServiceProgram, DeviceIdFromTheTelephonyService) {
  EXPECT_EQ(telephonyDeviceId(), "359530053102637");
  EXPECT_TRUE(ran());
}

// Bit 1 alone unlocks the extended ids. Each other mask tried must leave the data empty and must
// also cause no host call and no program start, so the check has to come before both sources are
// asked.
TEST_F(ServiceProgram, DeviceIdsExtNeedsMaskBitOne) {
  test::FakeTarget app;
  // The reply mixes a string with a number. The comparison at the end of the test expects K1701
  // and no "n", so the number must not reach the collected data.
  app.host["f50e08d"] = "{\"K1701\":\"sim\",\"n\":3}";
  for (uint64_t mask : {0ull, 2ull, 4ull, 8ull, 16ull, 32ull, 64ull}) {
    setPrivacyMask(mask);
    CollectedData data;
    deviceIdsExtCollector(app, data);
    EXPECT_TRUE(data.empty()) << mask;
  }
  // Checked after the loop, so these two lines cover all seven masks together. They must stand
  // before the mask is set to 1, which makes both sources run.
  EXPECT_EQ(app.totalHostCalls(), 0);
  EXPECT_FALSE(ran());
  setPrivacyMask(1);
  CollectedData data;
  deviceIdsExtCollector(app, data);
  // K1700 comes from the program's dump and K1701 from the host's JSON, so one result shows both
  // sources merged.
  EXPECT_EQ(data, (CollectedData{{"K1700", "359530053102637"}, {"K1701", "sim"}}));
  EXPECT_EQ(app.calls("f50e08d"), 1);
}

// From API level 29 on the call needs a privilege no app holds: the child
// is not started and "K1700" stays out; below it the same program runs.
TEST_F(ServiceProgram, NotStartedFromApiLevel29) {
  test::FakeTarget app;
  app.host["f50e08d"] = "{\"K1701\":\"sim\"}";
  setPrivacyMask(1);
  const struct {
    const char* sdk;
    bool runs;
  } cases[] = {{"29", false}, {"33", false}, {"28", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sdk);
    unlink(marker_.c_str());
    test::PropertyFile file(std::string("ro.build.version.sdk=") + c.sdk + "\n");
    resetApiLevelForTest();
    CollectedData data;
    deviceIdsExtCollector(app, data);
    EXPECT_EQ(ran(), c.runs);
    EXPECT_EQ(data.count("K1700"), c.runs ? 1u : 0u);
    EXPECT_EQ(data["K1701"], "sim");
  }
  resetApiLevelForTest();
}

// When the program cannot be found, K1700 is left out altogether instead of being stored empty,
// and the host's part still arrives.
TEST_F(ServiceProgram, WithoutTheProgramOnlyTheHostJson) {
  // Replaces the whole PATH instead of removing the fixture's directory, since the machine may
  // have a "service" program of its own. TearDown puts the saved value back.
  setenv("PATH", "/nonexistent-risk-bin", 1);
  setPrivacyMask(1);
  test::FakeTarget app;
  app.host["f50e08d"] = "{\"K1701\":\"sim\"}";
  CollectedData data;
  deviceIdsExtCollector(app, data);
  EXPECT_EQ(data, (CollectedData{{"K1701", "sim"}}));
}

// Covers the life of the stored id: created on first use, read back afterwards, and created anew
// once the store is empty. The pattern demands a version 4 UUID in lower case, with 4 leading the
// third group and 8, 9, a or b leading the fourth.
TEST(DeviceUuid, CreatedOnceStoredWithoutPrefix) {
  test::FakeTarget app;
  const std::string first = deviceUuid(app);
  EXPECT_TRUE(std::regex_match(
      first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  // The entry name is spelled out here instead of using kDeviceUuidEntry, so a change to the
  // constant fails the test. Under a new name, ids already stored would not be found and devices
  // would get new ones.
  EXPECT_EQ(app.deviceValues,
            (std::map<std::string, std::string>{{"96ad4b493b57f39930be3faf566de544", first}}));
  EXPECT_TRUE(app.entries.empty());  // not an application entry
  EXPECT_EQ(deviceUuid(app), first);
  // Two calls but one save: the second call was answered from the store.
  EXPECT_EQ(app.deviceSaves, 1);
  app.deviceValues.clear();  // the store was cleared
  const std::string second = deviceUuid(app);
  EXPECT_NE(second, first);
  // Plants a value that no generator would produce, to show that the stored text is not checked or
  // replaced.
  app.deviceValues[kDeviceUuidEntry] = "not-a-uuid";
  EXPECT_EQ(deviceUuid(app), "not-a-uuid");  // a stored value is returned unchanged
}

// The order of the two collectors matters. hardIdListCollector runs first on an empty store and
// must create the UUID without reporting it. uuidCollector must then report that same stored value
// as K58.
TEST(DeviceUuid, UuidAndHardIdCollectors) {
  test::FakeTarget app;
  CollectedData ids;
  hardIdListCollector(app, ids);
  ASSERT_EQ(app.deviceValues.count(kDeviceUuidEntry), 1u);  // created, not written
  // Uses count because operator[] would insert the key and so hide its absence.
  EXPECT_EQ(ids.count("K58"), 0u);
  struct utsname name;
  ASSERT_EQ(uname(&name), 0);
  // Compared with a live uname call, so the test holds on whatever kernel runs it.
  EXPECT_EQ(ids["K292"], name.release);
  EXPECT_EQ(ids["K293"], name.version);
  // The boot id is 36 characters of UUID text, and the newline that ends it is kept, giving 37.
  // Trimming the value would change what is reported.
  EXPECT_EQ(ids["K290"].size(), 37u);  // the boot id and its newline
  EXPECT_EQ(ids["K290"].back(), '\n');
  CollectedData data;
  uuidCollector(app, data);
  EXPECT_EQ(data, (CollectedData{{"K58", app.deviceValues[kDeviceUuidEntry]}}));
}

}  // namespace
}  // namespace risk
