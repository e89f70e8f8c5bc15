// The hardware, file-system and network collectors: processor description
// and clock files ("cpu_info"), installed fonts ("fonts_hash"), main mounts
// ("mem_info"), interfaces and MAC addresses ("mac_from_native"), the
// Bluetooth address file ("bt_info"), the socket directory ("wifi_info"),
// custom-system marks ("rom_info"), clocks and uptime ("times_info") and the
// vendor kernel modules ("collect_kernel_modules"). They read the device
// directly at its real paths, run on the caller's thread and share no state.
//
// Every read is bounded: stream reads stop after kStreamLimit bytes
// (kCpuInfoLimit for /proc/cpuinfo), list-valued keys hold at most
// kListLimit items, and child processes are held to ChildProcess's limits.
#ifndef RISK_COLLECT_HARDWARE_COLLECTORS_H_
#define RISK_COLLECT_HARDWARE_COLLECTORS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/types.h"
#include "collect/collector_registry.h"
#include "collect/property_collectors.h"

namespace risk {

constexpr size_t kStreamLimit = 64 * 1024;
constexpr size_t kCpuInfoLimit = 1024 * 1024;
constexpr size_t kListLimit = 1024;

// The fields of /proc/cpuinfo, in the order the labels are tried on each
// piece of the file.
struct CpuInfoLabel {
  const char* label;
  const char* key;
};
const CpuInfoLabel* cpuInfoLabels(size_t* count);
// The clock and thermal files of "cpu_info".
const FileRow* cpuInfoFiles(size_t* count);

// The mount points "mem_info" reports.
const char* const* reportedMountPoints(size_t* count);

// The 16-bit XOR hash of "fonts_hash", fed byte by byte with the entry
// names and "_" separators (finish() accounts for the terminating zero).
class FontsHash {
 public:
  void add(const char* bytes, size_t length);
  uint32_t finish() const;

 private:
  void unit(uint32_t value);
  uint32_t hash_ = 0;
  uint32_t index_ = 0;
  int pending_ = -1;  // a low byte waiting for its high byte
};

void cpuInfoCollector(CollectTarget& app, CollectedData& data);
void fontsHashCollector(CollectTarget& app, CollectedData& data);
void memInfoCollector(CollectTarget& app, CollectedData& data);
void macFromNativeCollector(CollectTarget& app, CollectedData& data);
void btInfoCollector(CollectTarget& app, CollectedData& data);
void wifiInfoCollector(CollectTarget& app, CollectedData& data);
void romInfoCollector(CollectTarget& app, CollectedData& data);
void timesInfoCollector(CollectTarget& app, CollectedData& data);
void kernelModulesCollector(CollectTarget& app, CollectedData& data);

}  // namespace risk

#endif  // RISK_COLLECT_HARDWARE_COLLECTORS_H_
