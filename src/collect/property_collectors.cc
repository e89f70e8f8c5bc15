#include "collect/property_collectors.h"

#include <sys/utsname.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/thread_annotations.h"
#include "collect/collected_values.h"
#include "events/privacy_mask.h"
#include "platform/child_process.h"
#include "platform/properties.h"
#include "platform/raw_syscall.h"
#include "platform/string_util.h"

namespace risk {

namespace {

// Property name -> key, with the condition under which the row is read.
// Nine properties feed two keys each; every key occurs once.
constexpr PropertyRow kPropertyRows[] = {
    // Read on every device.
    {"K137", "ro.debuggable", PropertyWindow::kAlways, 0},
    {"K138", "gsm.version.baseband", PropertyWindow::kAlways, 0},
    {"K301", "ro.hardware", PropertyWindow::kAlways, 0},
    {"K302", "ro.build.flavor", PropertyWindow::kAlways, 0},
    {"K303", "ro.product.model", PropertyWindow::kAlways, 0},
    {"K304", "ro.product.manufacturer", PropertyWindow::kAlways, 0},
    {"K305", "ro.product.board", PropertyWindow::kAlways, 0},
    {"K306", "ro.board.platform", PropertyWindow::kAlways, 0},
    {"K307", "gsm.version.baseband", PropertyWindow::kAlways, 0},
    {"K1000", "dhcp.wlan0.dns1", PropertyWindow::kAlways, 0},
    {"K1001", "dhcp.wlan0.dns2", PropertyWindow::kAlways, 0},
    {"K1002", "dhcp.wlan0.dns3", PropertyWindow::kAlways, 0},
    {"K1003", "dhcp.wlan0.dns4", PropertyWindow::kAlways, 0},
    {"K1004", "dhcp.wlan0.domain", PropertyWindow::kAlways, 0},
    {"K1005", "dhcp.wlan0.gateway", PropertyWindow::kAlways, 0},
    {"K1006", "dhcp.wlan0.ipaddress", PropertyWindow::kAlways, 0},
    {"K1007", "dhcp.wlan0.server", PropertyWindow::kAlways, 0},
    {"K1020", "dhcp.eth1.dns1", PropertyWindow::kAlways, 0},
    {"K1021", "dhcp.eth1.dns2", PropertyWindow::kAlways, 0},
    {"K1022", "dhcp.eth1.dns3", PropertyWindow::kAlways, 0},
    {"K1023", "dhcp.eth1.dns4", PropertyWindow::kAlways, 0},
    {"K1024", "dhcp.eth1.domain", PropertyWindow::kAlways, 0},
    {"K1025", "dhcp.eth1.gateway", PropertyWindow::kAlways, 0},
    {"K1026", "dhcp.eth1.ipaddress", PropertyWindow::kAlways, 0},
    {"K1027", "dhcp.eth1.server", PropertyWindow::kAlways, 0},
    {"K1043", "wifi.interface", PropertyWindow::kAlways, 0},
    {"K1044", "dhcp.wlan", PropertyWindow::kAlways, 0},
    {"K1045", "net.hostname", PropertyWindow::kAlways, 0},
    {"K1046", "net.bt.name", PropertyWindow::kAlways, 0},
    {"K1060", "ro.build.version.release", PropertyWindow::kAlways, 0},
    {"K1061", "ro.build.version.security_patch", PropertyWindow::kAlways, 0},
    {"K1062", "ro.build.fingerprint", PropertyWindow::kAlways, 0},
    {"K1063", "ro.build.host", PropertyWindow::kAlways, 0},
    {"K1064", "ro.build.date.utc", PropertyWindow::kAlways, 0},
    {"K1065", "ro.build.display.id", PropertyWindow::kAlways, 0},
    {"K1066", "ro.build.id", PropertyWindow::kAlways, 0},
    {"K1067", "ro.build.tags", PropertyWindow::kAlways, 0},
    {"K1068", "ro.build.user", PropertyWindow::kAlways, 0},
    {"K1069", "ro.build.description", PropertyWindow::kAlways, 0},
    {"K1070", "ro.build.changelist", PropertyWindow::kAlways, 0},
    {"K1071", "ro.build.hidden_ver", PropertyWindow::kAlways, 0},
    {"K1072", "ro.build.date.utc", PropertyWindow::kAlways, 0},
    {"K1073", "ro.build.type", PropertyWindow::kAlways, 0},
    {"K1074", "ro.build.version.sdk", PropertyWindow::kAlways, 0},
    {"K1075", "ro.build.hidden_ver", PropertyWindow::kAlways, 0},
    {"K1076", "ro.build.PDA", PropertyWindow::kAlways, 0},
    {"K1077", "ro.build.date", PropertyWindow::kAlways, 0},
    {"K1078", "ro.build.characteristics", PropertyWindow::kAlways, 0},
    {"K1079", "ro.build.hide.settings", PropertyWindow::kAlways, 0},
    {"K1080", "ro.build.expect.baseband", PropertyWindow::kAlways, 0},
    {"K1081", "ro.build.expect.bootloader", PropertyWindow::kAlways, 0},
    {"K1082", "ro.build.version.base_os", PropertyWindow::kAlways, 0},
    {"K1083", "ro.build.version.codename", PropertyWindow::kAlways, 0},
    {"K1084", "ro.build.version.incremental", PropertyWindow::kAlways, 0},
    {"K1085", "ro.build.version.preview_sdk", PropertyWindow::kAlways, 0},
    {"K1086", "ro.build.version.sdk", PropertyWindow::kAlways, 0},
    {"K1090", "ro.boot.bootloader", PropertyWindow::kAlways, 0},
    {"K1092", "ro.boot.sec_atd.tty", PropertyWindow::kAlways, 0},
    {"K1094", "ro.boot.wifimacaddr", PropertyWindow::kAlways, 0},
    {"K1095", "ro.boot.securebootkeyhash", PropertyWindow::kAlways, 0},
    {"K1110", "ro.product.device", PropertyWindow::kAlways, 0},
    {"K1111", "ro.product.model", PropertyWindow::kAlways, 0},
    {"K1112", "ro.product.brand", PropertyWindow::kAlways, 0},
    {"K1113", "ro.product.name", PropertyWindow::kAlways, 0},
    {"K1114", "ro.product.cpu.abi", PropertyWindow::kAlways, 0},
    {"K1115", "ro.product.cpu.abi2", PropertyWindow::kAlways, 0},
    {"K1116", "ro.product.cpu.abilist", PropertyWindow::kAlways, 0},
    {"K1117", "ro.product.manufacturer", PropertyWindow::kAlways, 0},
    {"K1118", "ro.product.board", PropertyWindow::kAlways, 0},
    {"K1130", "ro.hardware", PropertyWindow::kAlways, 0},
    {"K1132", "ro.secure", PropertyWindow::kAlways, 0},
    {"K1133", "ro.recovery_id", PropertyWindow::kAlways, 0},
    {"K1134", "ro.chipname", PropertyWindow::kAlways, 0},
    {"K1135", "ro.carrier", PropertyWindow::kAlways, 0},
    {"K1136", "ro.board.platform", PropertyWindow::kAlways, 0},
    {"K1137", "ro.board.boardid", PropertyWindow::kAlways, 0},
    {"K1138", "ro.opengles.version", PropertyWindow::kAlways, 0},
    {"K1139", "ro.qc.sdk.gestures.camera", PropertyWindow::kAlways, 0},
    {"K1140", "ro.qc.sdk.sensors.gestures", PropertyWindow::kAlways, 0},
    {"K1141", "ro.gps.agps_provider", PropertyWindow::kAlways, 0},
    {"K1142", "ro.com.google.clientidbase", PropertyWindow::kAlways, 0},
    {"K1143", "ro.adb.secure", PropertyWindow::kAlways, 0},
    {"K1144", "ro.multisim.simslotcount", PropertyWindow::kAlways, 0},
    {"K1145", "ro.nfc.port", PropertyWindow::kAlways, 0},
    {"K1146", "ro.kernel.qemu", PropertyWindow::kAlways, 0},
    {"K1148", "ro.csc.country_code", PropertyWindow::kAlways, 0},
    {"K1149", "ro.csc.sales_code", PropertyWindow::kAlways, 0},
    {"K1150", "ro.fota.device", PropertyWindow::kAlways, 0},
    {"K1152", "ro.mtk.hardware", PropertyWindow::kAlways, 0},
    {"K1153", "ro.config.browser_useragent1", PropertyWindow::kAlways, 0},
    {"K1154", "ro.config.browser_useragent2", PropertyWindow::kAlways, 0},
    {"K1161", "ro.sys.oem.sno", PropertyWindow::kAlways, 0},
    {"K1162", "ro.aliyun.clouduuid", PropertyWindow::kAlways, 0},
    {"K1163", "ro.yunos.version", PropertyWindow::kAlways, 0},
    {"K1164", "ro.yunos.device.cpu", PropertyWindow::kAlways, 0},
    {"K1165", "ro.yunos.device.romsize", PropertyWindow::kAlways, 0},
    {"K1166", "ro.mediatek.project.path", PropertyWindow::kAlways, 0},
    {"K1167", "ro.mediatek.version.release", PropertyWindow::kAlways, 0},
    {"K1168", "ro.meizu.hardware.emmc", PropertyWindow::kAlways, 0},
    {"K1169", "ro.meizu.hardware.psn", PropertyWindow::kAlways, 0},
    {"K1170", "ro.meizu.hardware.version", PropertyWindow::kAlways, 0},
    {"K1171", "ro.meizu.product.model", PropertyWindow::kAlways, 0},
    {"K1172", "ro.genymotion.version", PropertyWindow::kAlways, 0},
    {"K1190", "gsm.serial", PropertyWindow::kAlways, 0},
    {"K1191", "gsm.sim.hw_atr", PropertyWindow::kAlways, 0},
    {"K1192", "gsm.sim.hw_atr1", PropertyWindow::kAlways, 0},
    {"K1193", "gsm.sim.state", PropertyWindow::kAlways, 0},
    {"K1194", "gsm.sim.state2", PropertyWindow::kAlways, 0},
    {"K1195", "gsm.version.baseband2", PropertyWindow::kAlways, 0},
    {"K1196", "gsm.version.ril-impl", PropertyWindow::kAlways, 0},
    {"K1197", "gsm.current.phone-type", PropertyWindow::kAlways, 0},
    {"K1198", "gsm.current.phone-type2", PropertyWindow::kAlways, 0},
    {"K1199", "gsm.network.type", PropertyWindow::kAlways, 0},
    {"K1200", "gsm.network.type2", PropertyWindow::kAlways, 0},
    {"K1201", "gsm.operator.isroaming", PropertyWindow::kAlways, 0},
    {"K1202", "gsm.operator.isroaming2", PropertyWindow::kAlways, 0},
    {"K1203", "gsm.operator.numeric", PropertyWindow::kAlways, 0},
    {"K1204", "gsm.operator.numeric2", PropertyWindow::kAlways, 0},
    {"K1210", "ril.hw_ver", PropertyWindow::kAlways, 0},
    {"K1211", "ril.modem.board", PropertyWindow::kAlways, 0},
    {"K1212", "ril.modem.board2", PropertyWindow::kAlways, 0},
    {"K1213", "ril.official_cscver", PropertyWindow::kAlways, 0},
    {"K1214", "ril.product_code", PropertyWindow::kAlways, 0},
    {"K1215", "ril.sw_ver", PropertyWindow::kAlways, 0},
    {"K1216", "ril.sw_ver2", PropertyWindow::kAlways, 0},
    {"K1217", "ril.ICC_TYPE", PropertyWindow::kAlways, 0},
    {"K1218", "ril.ICC_TYPE2", PropertyWindow::kAlways, 0},
    {"K1220", "ril.subscription.types", PropertyWindow::kAlways, 0},
    {"K1221", "ril.timezoneID", PropertyWindow::kAlways, 0},
    {"K1224", "ril.hw_modem0.rssi", PropertyWindow::kAlways, 0},
    {"K1225", "ril.hw_modem1.rssi", PropertyWindow::kAlways, 0},
    {"K1226", "ril.hw_modem2.rssi", PropertyWindow::kAlways, 0},
    {"K1242", "phone.linenum", PropertyWindow::kAlways, 0},
    {"K1260", "persist.radio.plmnname_1", PropertyWindow::kAlways, 0},
    {"K1261", "persist.radio.plmnname_2", PropertyWindow::kAlways, 0},
    {"K1272", "persist.sys.timezone", PropertyWindow::kAlways, 0},
    {"K1273", "persist.sys.country", PropertyWindow::kAlways, 0},
    {"K1290", "androVM.vkeyboard_mode", PropertyWindow::kAlways, 0},
    {"K1291", "androVM.vbox_graph_mode", PropertyWindow::kAlways, 0},
    {"K1292", "androVM.vbox_dpi", PropertyWindow::kAlways, 0},
    {"K1293", "qemu.sf.lcd_density", PropertyWindow::kAlways, 0},
    {"K1294", "qemu.sf.fake_camera", PropertyWindow::kAlways, 0},
    {"K1310", "init.svc.adbd", PropertyWindow::kAlways, 0},
    {"K1311", "rild.libargs", PropertyWindow::kAlways, 0},
    {"K1312", "keyguard.no_require_sim", PropertyWindow::kAlways, 0},
    {"K1313", "sys.usb.state", PropertyWindow::kAlways, 0},
    {"K1314", "ro.allow.mock.location", PropertyWindow::kAlways, 0},
    {"K1315", "ro.bootloader", PropertyWindow::kAlways, 0},
    // API levels 17 to 28.
    {"K253", "net.dns1", PropertyWindow::kApiWindow, 0},
    {"K1040", "wlan.interface", PropertyWindow::kApiWindow, 0},
    {"K1041", "wlan.driver.status", PropertyWindow::kApiWindow, 0},
    {"K1093", "ro.boot.btmacaddr", PropertyWindow::kApiWindow, 0},
    {"K1147", "ro.vendor.extension_library", PropertyWindow::kApiWindow, 0},
    {"K1151", "ro.runtime.firstboot", PropertyWindow::kApiWindow, 0},
    {"K1276", "persist.service.bdroid.bdaddr", PropertyWindow::kApiWindow, 0},
    // API levels 17 to 28, mask bit 1.
    {"K1155", "ro.ril.miui.imei0", PropertyWindow::kApiWindow, 1},
    {"K1156", "ro.ril.miui.imei1", PropertyWindow::kApiWindow, 1},
    {"K1157", "ro.ril.oem.imei", PropertyWindow::kApiWindow, 1},
    {"K1158", "ro.ril.oem.imei1", PropertyWindow::kApiWindow, 1},
    {"K1159", "ro.ril.oem.imei2", PropertyWindow::kApiWindow, 1},
    {"K1265", "persist.radio.imei", PropertyWindow::kApiWindow, 1},
    {"K1266", "persist.radio.imei1", PropertyWindow::kApiWindow, 1},
    {"K1267", "persist.radio.imei2", PropertyWindow::kApiWindow, 1},
    {"K1268", "persist.radio.meid", PropertyWindow::kApiWindow, 1},
    // API levels 17 to 28, mask bit 4.
    {"K1160", "ro.ril.oem.meid", PropertyWindow::kApiWindow, 4},
    // API levels 17 to 28, mask bit 8.
    {"K1091", "ro.boot.serialno", PropertyWindow::kApiWindow, 8},
    {"K1131", "ro.serialno", PropertyWindow::kApiWindow, 8},
    // API levels 17 to 28, mask bit 16.
    {"K1042", "wlan.driver.macaddr", PropertyWindow::kApiWindow, 16},
    // Every API level, mask bit 1.
    {"K1240", "phone.imei", PropertyWindow::kAlways, 1},
    {"K1270", "persist.radio.device.imei", PropertyWindow::kAlways, 1},
    {"K1274", "persist.sys.oppo.device.imei", PropertyWindow::kAlways, 1},
    {"K1275", "persist.sys.updater.imei", PropertyWindow::kAlways, 1},
    // Every API level, mask bit 2.
    {"K1241", "phone.imsi", PropertyWindow::kAlways, 2},
    // Every API level, mask bit 32.
    {"K1219", "ril.serialnumber", PropertyWindow::kAlways, 32},
    {"K1222", "ril.iccid.sim1", PropertyWindow::kAlways, 32},
    {"K1223", "ril.iccid.sim2", PropertyWindow::kAlways, 32},
    {"K1243", "phone.simserial", PropertyWindow::kAlways, 32},
    {"K1262", "persist.radio.previousiccid0", PropertyWindow::kAlways, 32},
    {"K1263", "persist.radio.previousiccid1", PropertyWindow::kAlways, 32},
    {"K1264", "persist.radio.balong0_iccid", PropertyWindow::kAlways, 32},
    {"K1269", "persist.radio.data.iccid", PropertyWindow::kAlways, 32},
    {"K1271", "persist.radio.cfu.iccid.0", PropertyWindow::kAlways, 32},
};

// The count is worked out at compile time, as the size of the whole array over the size of one
// row, so a row added or dropped by accident stops the build. A deliberate change to the table
// must update this number and the one in the header's comment.
static_assert(sizeof kPropertyRows / sizeof kPropertyRows[0] == 182,
              "the property table has 182 rows");

// The same six attribute names are listed under two mmc paths, as K268 to K273 and K274 to K279,
// and four of the five soc0 names are listed under two paths as well. Each path has its own key,
// so the answers stay apart and a path that is absent on a device does not hide the other. The
// numbering skips K289.
constexpr FileRow kHardIdFiles[] = {
    {"K268", "/sys/block/mmcblk0/device/cid"},
    {"K269", "/sys/block/mmcblk0/device/csd"},
    {"K270", "/sys/block/mmcblk0/device/date"},
    {"K271", "/sys/block/mmcblk0/device/name"},
    {"K272", "/sys/block/mmcblk0/device/raw_id"},
    {"K273", "/sys/block/mmcblk0/device/type"},
    {"K274", "/sys/class/mmc_host/mmc0/mmc0:0001/cid"},
    {"K275", "/sys/class/mmc_host/mmc0/mmc0:0001/csd"},
    {"K276", "/sys/class/mmc_host/mmc0/mmc0:0001/date"},
    {"K277", "/sys/class/mmc_host/mmc0/mmc0:0001/name"},
    {"K278", "/sys/class/mmc_host/mmc0/mmc0:0001/raw_id"},
    {"K279", "/sys/class/mmc_host/mmc0/mmc0:0001/type"},
    {"K280", "/sys/devices/soc0/build_id"},
    {"K281", "/sys/devices/soc0/family"},
    {"K282", "/sys/devices/soc0/machine"},
    {"K283", "/sys/devices/soc0/serial_number"},
    {"K284", "/sys/devices/soc0/raw_id"},
    {"K285", "/sys/bus/soc/devices/soc0/build_id"},
    {"K286", "/sys/bus/soc/devices/soc0/machine"},
    {"K287", "/sys/bus/soc/devices/soc0/serial_number"},
    {"K288", "/sys/bus/soc/devices/soc0/raw_id"},
    // The boot id, and a fresh random UUID on every read.
    {"K290", "/proc/sys/kernel/random/boot_id"},
    {"K291", "/proc/sys/kernel/random/uuid"},
};

// The same bit as the property rows with mask bit 1, so one privacy setting governs both those
// rows and the telephony query.
constexpr uint64_t kMaskImei = 1;

// The scans of the parcel dump: skip what is not a letter or digit, then
// single letters or digits each followed by a dot.
constexpr char kScanFour[] =
    "%*[^a-zA-Z0-9]%1[a-zA-Z0-9].%1[a-zA-Z0-9].%1[a-zA-Z0-9].%1[a-zA-Z0-9].";
// The two literals join into one format with eight stored characters. The leading skip has to
// match at least one character, so text that begins directly with a letter or digit stores
// nothing.
constexpr char kScanEight[] =
    "%*[^a-zA-Z0-9]%1[a-zA-Z0-9].%1[a-zA-Z0-9].%1[a-zA-Z0-9].%1[a-zA-Z0-9]."
    "%1[a-zA-Z0-9].%1[a-zA-Z0-9].%1[a-zA-Z0-9].%1[a-zA-Z0-9].";
// Used for the tail of the id: 4 + 8 + 3 makes the 15 characters that the buffer holds before its
// closing NUL.
constexpr char kScanThree[] = "%*[^a-zA-Z0-9]%1[a-zA-Z0-9].%1[a-zA-Z0-9].%1[a-zA-Z0-9].";
// Everything before this byte of a line is ignored. Without the skip, the scans would pick up
// letters and digits from the columns to the left of the text.
constexpr size_t kScanOffset = 50;

}  // namespace

// Gives read access to the table without a copy. The count pointer is written unconditionally, so
// it must not be null.
const PropertyRow* propertyRows(size_t* count) {
  *count = sizeof kPropertyRows / sizeof kPropertyRows[0];
  // The array has static storage: the pointer stays valid for the life of the process and must not
  // be freed.
  return kPropertyRows;
}

// Works like propertyRows: count must not be null, and the returned rows belong to this module.
const FileRow* hardIdFiles(size_t* count) {
  *count = sizeof kHardIdFiles / sizeof kHardIdFiles[0];
  return kHardIdFiles;
}

// Walks the table once and applies two independent filters before a property is touched, first the
// API window and then the privacy mask. The level is a parameter, so the window rule can be
// exercised for levels other than that of the running device.
void collectNativeProperties(CollectedData& data, int level) {
  // Both ends are included: levels 17 and 28 read the windowed rows, levels 16 and 29 do not.
  const bool inWindow = level >= 17 && level <= 28;
  for (const PropertyRow& row : kPropertyRows) {
    // Rows marked kAlways pass at every level. At level 30, K1155 is dropped here although the
    // mask may allow it, while K1240, which needs the same mask bit, goes on to the mask test.
    if (row.window == PropertyWindow::kApiWindow && !inWindow) continue;
    // A bit of 0 means the mask is not consulted. The test has to stay ahead of getProperty,
    // because a disallowed identifier must not even be read.
    if (row.maskBit != 0 && !privacyAllowed(row.maskBit)) continue;
    // The returned buffer is owned by this loop from here on and has to be released with free.
    char* value = getProperty(row.property);
    // A null result leaves the key out of data and owns nothing, so skipping the free below is
    // correct.
    if (value == nullptr) continue;
    // The value is filed under the row's key and not under the property name. A property with two
    // rows is therefore read twice: ro.hardware ends up under both K301 and K1130.
    putText(data, row.key, value);
    std::free(value);
  }
}

// Supplies the level of the running device; the app argument is part of the collector signature
// and is not needed here.
void nativePropertiesCollector(CollectTarget&, CollectedData& data) {
  collectNativeProperties(data, apiLevel());
}

// The first word of the parcel, in either form the tool prints: on the
// result line itself ("Result: Parcel(00000000 0000000f ...)") for a short
// parcel, else on the line of offset 0 ("  0x00000000: 00000000 ...").
void TelephonyIdParser::readStatus(const char* line) {
  static const char kInline[] = "Parcel(";
  static const char kOffsetZero[] = "0x00000000:";
  const char* p = std::strstr(line, kInline);
  if (p != nullptr) {
    p += sizeof kInline - 1;
  } else {
    p = std::strstr(line, kOffsetZero);
    if (p == nullptr) return;
    p += sizeof kOffsetZero - 1;
    while (*p == ' ') ++p;
  }
  uint32_t value = 0;
  int digits = 0;
  for (; digits < 8; ++digits, ++p) {
    const int v = hexDigitValue(*p);
    if (v < 0) break;
    value = (value << 4) | static_cast<uint32_t>(v);
  }
  if (digits != 8) return;
  statusSeen_ = true;
  status_ = value;
}

void TelephonyIdParser::addLine(const char* line) {
  if (!statusSeen_) readStatus(line);
  // Each %1[ stores its character and a NUL: the NUL after the last one
  // lands at most on position 15, which stays zero.
  size_t length = 0;
  while (line[length] != 0) ++length;
  if (length < kScanOffset) return;
  const char* text = line + kScanOffset;
  char* id = id_;
  switch (state_) {
    case 0:
      if (std::sscanf(text, kScanFour, id, id + 1, id + 2, id + 3) == 4) state_ = 1;
      break;
    case 1:
      if (std::sscanf(text, kScanEight, id + 4, id + 5, id + 6, id + 7, id + 8, id + 9, id + 10,
                      id + 11) == 8) {
        state_ = 2;
      }
      break;
    default:
      std::sscanf(text, kScanThree, id + 12, id + 13, id + 14);
      break;
  }
}

std::string TelephonyIdParser::scannedText() const {
  if (state_ != 2) return std::string();
  size_t length = 0;
  while (length < 15 && id_[length] != 0) ++length;
  return std::string(id_, length);
}

std::string TelephonyIdParser::deviceId() const {
  if (!statusSeen_ || status_ != 0) return std::string();
  std::string text = scannedText();
  return looksLikeDeviceId(text) ? text : std::string();
}

bool looksLikeDeviceId(const std::string& text) {
  bool decimal = true;
  bool hex = true;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    decimal &= digit;
    hex &= digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  const size_t n = text.size();
  return (decimal && n >= 14 && n <= 16) || (hex && n == 14);
}

std::string telephonyDeviceId() {
  if (apiLevel() > kTelephonyIdLastApiLevel) return std::string();
  static const char* const kCommand[] = {"service", "call", "iphonesubinfo", "1", nullptr};
  ChildProcess child;
  if (!child.start(kCommand)) return std::string();
  TelephonyIdParser parser;
  char line[1024];
  for (int i = 0; i < TelephonyIdParser::kMaxLines; ++i) {
    if (child.readPiece(line, sizeof line) == 0) break;
    parser.addLine(line);
  }
  child.finish();
  return parser.deviceId();
}

// Adds the telephony id and the members of a JSON text supplied by the host. Both depend on the
// one mask bit.
void deviceIdsExtCollector(CollectTarget& app, CollectedData& data) {
  // Must come first: it keeps the child process from being started and the host from being asked
  // when the bit is not allowed.
  if (!privacyAllowed(kMaskImei)) return;
  putValue(data, "K1700", telephonyDeviceId());
  mergeJsonObject(data, app.hostText("f50e08d"));
}

// Returns the stored UUID if there is one, and otherwise generates, saves and returns a new one.
// Saving is what makes the value persistent: without it every call would give a different UUID.
std::string deviceUuid(CollectTarget& app) {
  std::string stored = app.loadDeviceValue(kDeviceUuidEntry);
  // An empty string stands for no stored value. Returning here keeps an existing UUID from being
  // overwritten.
  if (!stored.empty()) return stored;
  uuid_t bytes;
  {
    // libuuid is built without thread-local storage: its random state is
    // shared, so one thread at a time.
    static Mutex uuidMutex;
    // The mutex is a function-level static, so all callers in the process share it. The lock
    // covers just the generation and is released at the end of the block, before the value is
    // formatted and saved.
    MutexLock lock(uuidMutex);
    uuid_generate_random(bytes);
  }
  // 32 hex digits, 4 hyphens and the closing NUL make 37 bytes, the size that uuid_unparse_lower
  // needs.
  char text[37];
  uuid_unparse_lower(bytes, text);
  std::string created(text);
  app.saveDeviceValue(kDeviceUuidEntry, created);
  return created;
}

// Reads the file table in order and then adds the kernel release and version.
void hardIdListCollector(CollectTarget& app, CollectedData& data) {
  // Called for its side effect: the UUID is created and stored here if it does not exist yet. The
  // result is not reported by this collector, as K58 belongs to uuidCollector.
  deviceUuid(app);
  for (const FileRow& row : kHardIdFiles) putValue(data, row.key, readLineValue(row.path));
  struct utsname name;
  // The fields of name are filled only when the call returns 0. On failure K292 and K293 are not
  // set, and the values from the files are kept.
  if (sys::uname(&name) == 0) {
    data["K292"] = name.release;
    data["K293"] = name.version;
  }
}

// Reports the same stored value that hardIdListCollector makes sure of, so the two can run in
// either order.
void uuidCollector(CollectTarget& app, CollectedData& data) {
  putValue(data, "K58", deviceUuid(app));
}

}  // namespace risk
