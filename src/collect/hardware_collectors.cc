#include "collect/hardware_collectors.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checks/on_request_checks.h"
#include "collect/collected_values.h"
#include "events/privacy_mask.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/file_io.h"
#include "platform/json.h"
#include "platform/line_reader.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/string_util.h"
#include "platform/text_stream.h"

namespace risk {

namespace {

// Labels are searched anywhere in a piece and case-sensitively, so a "processor : 0" line does not
// fill K37.
constexpr CpuInfoLabel kCpuInfoLabels[] = {
    {"Hardware", "K33"},  {"model name", "K36"}, {"Features", "K31"},
    {"Processor", "K37"}, {"vendor_id", "K38"},  {"flags", "K32"},
};
constexpr size_t kCpuFieldCount = sizeof kCpuInfoLabels / sizeof kCpuInfoLabels[0];

constexpr FileRow kCpuInfoFiles[] = {
    {"K34", "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"},
    {"K35", "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_min_freq"},
    {"K39", "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq"},
    {"K40", "/sys/class/thermal/thermal_zone0/temp"},
    {"K41", "/sys/devices/system/cpu/present"},
};

const char* const kMountPoints[] = {"/",       "/system",  "/data",        "/system_ext",
                                    "/vendor", "/product", "/etc/hostname"};

// The same mask bit guards the cached MAC list behind K77.
constexpr uint64_t kMaskMac = 16;
// Equals ARPHRD_ETHER, the hardware type that SIOCGIFHWADDR reports in sa_family.
constexpr unsigned short kEthernetFamily = 1;
constexpr unsigned char kTypeDirectoryBit = 4;
constexpr unsigned char kTypeRegularFile = 8;

// Removes leading and trailing spaces (byte 32 only).
std::string trimSpaces(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return text.substr(begin, end - begin);
}

#if defined(__GLIBC__)
// glibc's name of the XSI strerror_r: its strerror_r is the GNU one, which
// bionic has only from API level 23 on (as __gnu_strerror_r).
extern "C" int __xpg_strerror_r(int error, char* buffer, size_t size);
int xsiStrerror(int error, char* buffer, size_t size) {
  return __xpg_strerror_r(error, buffer, size);
}
#else
// bionic's strerror_r is the XSI one at every level.
int xsiStrerror(int error, char* buffer, size_t size) { return strerror_r(error, buffer, size); }
#endif

const char* errorText(int error, char* buffer, size_t size) {
  if (size == 0) return "";
  if (xsiStrerror(error, buffer, size) != 0) std::snprintf(buffer, size, "error %d", error);
  return buffer;
}

// Reads an opened text stream piece by piece (buffers of `size` bytes).
template <typename F>
void forEachPiece(const char* path, size_t size, size_t limit, F&& visit) {
  // visit returns false to stop early, and the descriptor is closed either way. If the file cannot
  // be opened, visit is never called, so callers must start from their "nothing found" result.
  int fd = openForReading(path);
  if (fd < 0) return;
  TextStream stream(fd, limit);
  char piece[1024];
  // Keeps a larger requested size from running past the local buffer.
  if (size > sizeof piece) size = sizeof piece;
  while (stream.readPiece(piece, size) != 0) {
    if (!visit(piece)) break;
  }
  closeFile(fd);
}

// Appends the pieces of a file joined by "," with one trailing newline
// removed from each; skipEmpty skips pieces that are empty as C strings.
std::string joinedLines(const char* path, size_t size, bool skipEmpty) {
  std::string text;
  forEachPiece(path, size, kStreamLimit, [&text, skipEmpty](char* piece) {
    size_t length = std::strlen(piece);
    // Tested before the newline is removed, so a blank line is not skipped: "a\n\nb\n" gives
    // "a,,b" with either setting.
    if (skipEmpty && length == 0) return true;
    if (length > 0 && piece[length - 1] == '\n') --length;
    text.append(piece, length);
    text += ',';
    return true;
  });
  // Each piece added a comma after itself; this drops the last one.
  if (!text.empty()) text.pop_back();
  return text;
}

JsonValue stringArray() { return JsonValue(JsonKind::kArray); }

}  // namespace

const CpuInfoLabel* cpuInfoLabels(size_t* count) {
  *count = kCpuFieldCount;
  return kCpuInfoLabels;
}

const FileRow* cpuInfoFiles(size_t* count) {
  *count = sizeof kCpuInfoFiles / sizeof kCpuInfoFiles[0];
  return kCpuInfoFiles;
}

const char* const* reportedMountPoints(size_t* count) {
  *count = sizeof kMountPoints / sizeof kMountPoints[0];
  return kMountPoints;
}

void cpuInfoCollector(CollectTarget&, CollectedData& data) {
  std::string fields[kCpuFieldCount];
  size_t filled = 0;
  forEachPiece("/proc/cpuinfo", 256, kCpuInfoLimit, [&fields, &filled](char* piece) {
    for (size_t i = 0; i < kCpuFieldCount; ++i) {
      // The first match wins, so in a file that repeats its block for each processor the later
      // blocks change nothing.
      if (!fields[i].empty() || std::strstr(piece, kCpuInfoLabels[i].label) == nullptr) continue;
      const char* colon = std::strchr(piece, ':');
      // Without a colon the whole piece is taken. A colon at the very end leaves the field empty,
      // so a later piece may still fill it.
      fields[i] = colon != nullptr ? colon + 1 : piece;
      if (!fields[i].empty()) ++filled;
    }
    return filled < kCpuFieldCount;  // every field found: the rest cannot change anything
  });
  // Assigned directly because the number is never empty; a failing sysconf shows as "-1".
  data["K30"] = std::to_string(sysconf(_SC_NPROCESSORS_CONF));
  for (size_t i = 0; i < kCpuFieldCount; ++i)
    putValue(data, kCpuInfoLabels[i].key, trimSpaces(fields[i]));
  for (const FileRow& row : kCpuInfoFiles) putValue(data, row.key, readLineValue(row.path));
}

// The shift runs from 0 to 15 and starts over, so a unit's position matters and the result stays
// within 31 bits. "abc" gives units 0x6261 and 0x0063: 0x6261 ^ (0x0063 << 1) = 0x62a7.
void FontsHash::unit(uint32_t value) {
  hash_ ^= value << (index_ % 16);
  ++index_;
}

// A byte left over is carried into the next call, so the hash depends on the joined text and not
// on how it was split into calls.
void FontsHash::add(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // Going through unsigned char keeps bytes above 127 from being sign-extended into the upper
    // bits.
    uint32_t byte = static_cast<unsigned char>(bytes[i]);
    if (pending_ < 0) {
      pending_ = static_cast<int>(byte);
    } else {
      unit(static_cast<uint32_t>(pending_) | (byte << 8));
      pending_ = -1;
    }
  }
}

uint32_t FontsHash::finish() const {
  // The terminating zero completes an odd-length text's last unit; an
  // even-length text ends without it.
  if (pending_ < 0) return hash_;
  // The last unit goes into a copy, so this object is unchanged and can take more bytes.
  FontsHash last = *this;
  last.unit(static_cast<uint32_t>(pending_));
  return last.hash_;
}

// Names are hashed in the order the directory walk delivers them, without sorting, so K60 depends
// on that order. A missing directory still writes "0".
void fontsHashCollector(CollectTarget&, CollectedData& data) {
  FontsHash hash;
  forEachDirectoryEntry("/system/fonts", [&hash](const char* name, unsigned char type) {
    // In directory entry types, regular files (8) and symbolic links (10) lack this bit;
    // directories (4) have it, which keeps "." and ".." out.
    if ((type & kTypeDirectoryBit) == 0) {
      hash.add(name, std::strlen(name));
      // The separator keeps the names "ab", "c" apart from "a", "bc".
      hash.add("_", 1);
    }
    return 1;
  });
  data["K60"] = std::to_string(hash.finish());
}

void memInfoCollector(CollectTarget& app, CollectedData& data) {
  mergeJsonObject(data, app.hostText("f723eb4"));
  JsonValue records = stringArray();
  forEachLine("/proc/mounts", [&records](const char* line) {
    if (records.size() >= kListLimit) return 0;
    StringList* pieces = splitString(line, ' ');
    if (pieces == nullptr) return 1;
    // A mount line begins with device, mount point and file system type. Shorter lines are passed
    // over but still reach stringListDestroy below.
    if (stringListCount(pieces) >= 3) {
      // These three point into the split list, so they may be used only until it is destroyed.
      const char* device = stringListItem(pieces, 0);
      const char* mountPoint = stringListItem(pieces, 1);
      const char* type = stringListItem(pieces, 2);
      bool reported = false;
      // Whole paths are compared: "/data" is reported, "/data/media" is not.
      for (const char* point : kMountPoints)
        reported = reported || std::strcmp(point, mountPoint) == 0;
      if (reported) {
        JsonValue record(JsonKind::kObject);
        record.set("fs", jsonString(mountPoint));
        record.set("dev", jsonString(device));
        record.set("type", jsonString(type));
        struct statfs64 info;
        // Pseudo file systems report zero blocks; their record, like one whose statfs64 fails,
        // keeps only the three texts.
        if (statfs64(mountPoint, &info) == 0 && info.f_blocks != 0) {
          const uint64_t blockSize = static_cast<uint64_t>(info.f_bsize);
          const uint64_t blocks = info.f_blocks;
          // f_bfree includes blocks reserved for privileged users, so used plus free equals size
          // before rounding. With 262144 blocks of 4096 bytes and 65536 free, the texts are
          // "1024M", "768M" and "256M".
          const uint64_t freeBlocks = info.f_bfree;
          record.set("size", jsonString(formatSize(blocks * blockSize)));
          record.set("used", jsonString(formatSize((blocks - freeBlocks) * blockSize)));
          record.set("free", jsonString(formatSize(freeBlocks * blockSize)));
        }
        records.push(std::move(record));
      }
    }
    stringListDestroy(pieces);
    return 1;
  });
  if (records.size() != 0) data["K69"] = jsonDump(records);
}

// Gathers addresses in two ways: K76 and K1806 from interface ioctls, then K1800 from the output
// of "ip link". A failing socket or interface list returns early and skips the second way too.
void macFromNativeCollector(CollectTarget&, CollectedData& data) {
  if (!privacyAllowed(kMaskMac)) return;
  char error[128];
  // The socket is only a handle for the ioctls and sends nothing; SOCK_CLOEXEC keeps it from
  // staying open in a program started by exec.
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    RiskLog(kLogError, "socket fails: %s", errorText(errno, error, sizeof error));
    return;
  }
  // The interface list: records of the platform's struct ifreq (32 bytes on
  // 32-bit systems, 40 on 64-bit ones).
  alignas(struct ifreq) char buffer[1024];
  struct ifconf list;
  std::memset(&list, 0, sizeof list);
  list.ifc_len = sizeof buffer;
  list.ifc_buf = buffer;
  if (ioctl(sock, SIOCGIFCONF, &list) < 0) {
    RiskLog(kLogError, "ioctl fails: %s", errorText(errno, error, sizeof error));
    close(sock);
    return;
  }
  // The kernel sets ifc_len to the bytes it filled in. The buffer holds 25 records of 40 bytes or
  // 32 of 32 bytes, which bounds the list.
  const size_t records =
      list.ifc_len > 0 ? static_cast<size_t>(list.ifc_len) / sizeof(struct ifreq) : 0;
  JsonValue addresses = stringArray();
  for (size_t i = 0; i < records; ++i) {
    struct ifreq request;
    std::memcpy(&request, buffer + i * sizeof(struct ifreq), sizeof request);
    char name[IFNAMSIZ + 1];
    // An interface name may fill all IFNAMSIZ bytes without a NUL; the extra byte ends it.
    std::memcpy(name, request.ifr_name, IFNAMSIZ);
    name[IFNAMSIZ] = 0;
    struct ifreq query;
    std::memset(&query, 0, sizeof query);
    std::memcpy(query.ifr_name, request.ifr_name, IFNAMSIZ);
    // Both requests return their result in the same union of query, so the flags must be tested
    // before the next ioctl overwrites them with the address.
    if (ioctl(sock, SIOCGIFFLAGS, &query) < 0 || (query.ifr_flags & IFF_LOOPBACK) != 0) continue;
    if (ioctl(sock, SIOCGIFHWADDR, &query) < 0) continue;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(query.ifr_hwaddr.sa_data);
    char text[IFNAMSIZ + 32];
    std::snprintf(text, sizeof text, "%s-%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", name, a[0], a[1], a[2],
                  a[3], a[4], a[5]);
    addresses.push(jsonString(text));
    // K76 takes every address read here, but K1806 only that of an Ethernet-type "wlan0".
    if (query.ifr_hwaddr.sa_family == kEthernetFamily && std::strcmp(name, "wlan0") == 0) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                    a[5]);
      putText(data, "K1806", mac);
    }
  }
  if (addresses.size() != 0) putValue(data, "K76", jsonDump(addresses));
  close(sock);

  static const char* const kCommand[] = {"ip", "link", nullptr};
  ChildProcess child;
  if (!child.start(kCommand)) return;
  std::string mac;
  char line[1024];
  while (child.readPiece(line, sizeof line) != 0) {
    // "ip link" prints an interface's name on one line and its address on the next, so a match
    // here means the following piece holds the address.
    if (std::strstr(line, "wlan0") == nullptr) continue;
    char address[18];
    // The format needs at least one leading space and lower-case text. Seventeen characters fit
    // "aa:bb:cc:dd:ee:ff", plus the NUL. Any other link type leaves mac empty, and K1800 is then
    // not written.
    if (child.readPiece(line, sizeof line) != 0 &&
        std::sscanf(line, "%*[ ]link/ether %17[a-z0-9:]", address) == 1) {
      mac = address;
    }
    break;
  }
  // One millisecond. From here on the path is the same whether or not an address was found, so a
  // started child always reaches finish().
  struct timespec pause = {0, 1000000};
  nanosleep(&pause, nullptr);
  child.finish();
  putValue(data, "K1800", mac);
}

void btInfoCollector(CollectTarget& app, CollectedData& data) {
  mergeJsonObject(data, app.hostText("f9c88c1"));
  // The property value belongs to this function and is released with free() once the file it names
  // has been read.
  char* path = getProperty("ro.bt.bdaddr_path");
  if (path == nullptr) return;
  std::string text = joinedLines(path, 1023, true);
  std::free(path);
  putValue(data, "K84", text);
}

void wifiInfoCollector(CollectTarget& app, CollectedData& data) {
  mergeJsonObject(data, app.hostText("f55da6d"));
  putValue(data, "K621", joinedLines("/dev/socket", 1024, false));
}

void romInfoCollector(CollectTarget& app, CollectedData& data) {
  // Written only when the flag is set; a missing K142 stands for false.
  if (app.k142Flag()) putText(data, "K142", "1");
  std::vector<std::string> names = customSystemNames();
  if (names.empty()) return;
  JsonValue list = stringArray();
  for (const std::string& name : names) list.push(jsonString(name));
  data["K143"] = jsonDump(list);
}

void timesInfoCollector(CollectTarget& app, CollectedData& data) {
  // Set before the merge, so a host member named K200 would replace it; K202 and K205 come later
  // and win over the host's.
  data["K200"] = std::to_string(nowMillis());
  mergeJsonObject(data, app.hostText("fb58283"));
  const std::string uptime = readLineValue("/proc/uptime");
  if (uptime.empty()) return;
  float up = 0;
  float idle = 0;
  std::sscanf(uptime.c_str(), "%f %f", &up, &idle);
  const int64_t seconds = static_cast<int64_t>(time(nullptr));
  // Boot time in whole seconds of the wall clock: at 1700000000 with an uptime of 3600.25 it is
  // 1699996400. The idle figure is parsed but not used.
  putValue(data, "K202", std::to_string(seconds - static_cast<int64_t>(up)));
  putValue(data, "K205", uptime);
}

void kernelModulesCollector(CollectTarget&, CollectedData& data) {
  JsonValue names = stringArray();
  forEachDirectoryEntry("/vendor/lib/modules", [&names](const char* name, unsigned char type) {
    if (names.size() >= kListLimit) return 0;
    // An exact comparison, stricter than the bit test for fonts: symbolic links to modules are
    // left out here.
    if (type != kTypeRegularFile || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      return 1;
    const size_t length = std::strlen(name);
    // The length test keeps the pointer from starting before the name. "wlan.ko" has length 7, so
    // the suffix is compared at offset 4 and "wlan" is stored.
    if (length > 2 && std::strcmp(name + length - 3, ".ko") == 0) {
      names.push(jsonString(std::string(name, length - 3)));
    }
    return 1;
  });
  if (names.size() != 0) data["K200-1"] = jsonDump(names);
}

}  // namespace risk
