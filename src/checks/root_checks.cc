#include "checks/root_checks.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "checks/check_support.h"
#include "checks/root_rules.h"
#include "events/event_dispatcher.h"
#include "platform/android/system_properties.h"
#include "platform/file_io.h"
#include "platform/line_reader.h"
#include "platform/maps.h"
#include "platform/properties.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace check {

namespace {

// The watcher wakes at most this often, however often the properties change
// (a wait on the whole property area wakes on every change).
constexpr uint32_t kWatchFloorMillis = 200;

// Leaves both output texts untouched when the call fails, so the caller must look at the result
// before reading them.
bool rawKernelName(std::string* release, std::string* version) {
  struct utsname name;
  std::memset(&name, 0, sizeof name);
  if (sys::uname(&name) != 0) return false;
  // assign() below takes a C string and would run past an array without a terminator, so both
  // arrays get one in their last byte.
  name.release[sizeof(name.release) - 1] = 0;
  name.version[sizeof(name.version) - 1] = 0;
  release->assign(name.release);
  version->assign(name.version);
  return true;
}

// Null selects rawKernelName. The release store and acquire load let a test swap the reader while
// another thread runs a pass.
std::atomic<KernelNameReader> gKernelNameReader{nullptr};

// One event per code: the rows of a code are ways of seeing one fact (a
// test-keys build names its keys in three properties), so the first row
// that matches reports it and the others of that code are not read.
int reportProperties(RuleTable<PropertyRule> rules, int32_t type) {
  constexpr size_t kMaxCodes = 16;
  int32_t reportedCodes[kMaxCodes];
  size_t codes = 0;
  int reported = 0;
  for (const PropertyRule& rule : rules) {
    bool seen = false;
    for (size_t i = 0; i < codes; ++i) seen |= reportedCodes[i] == rule.code;
    if (seen) continue;
    char* value = getProperty(rule.name);
    if (value == nullptr) continue;
    if (textMatches(value, rule.match, rule.value)) {
      sendEventf(type, rule.code, "property %s=%s", rule.name, value);
      if (codes < kMaxCodes) reportedCodes[codes++] = rule.code;
      ++reported;
    }
    std::free(value);
  }
  return reported;
}

const char* mountField(const MountInfoLine& line, MountField field) {
  switch (field) {
    case MountField::kSource:
      return line.source;
    case MountField::kMountPoint:
      return line.mountPoint;
    case MountField::kRoot:
      return line.root;
    case MountField::kOptions:
      return line.superOptions;
  }
  return nullptr;
}

// Lives for one checkRootManager call and reaches visitMountLine through the context pointer. The
// bits hold each rule to one event per scan, so a module bound over twenty files does not give
// twenty.
struct MountScan {
  uint64_t seen = 0;  // bit i: mount rule i reported
  int reported = 0;
};

int visitMountLine(void* context, const char* text) {
  MountScan* scan = static_cast<MountScan*>(context);
  char copy[kLineBufferSize];
  std::strncpy(copy, text, sizeof copy - 1);
  // strncpy writes no terminator when the text fills the copy.
  copy[sizeof copy - 1] = 0;
  MountInfoLine line;
  const RuleTable<MountRule> rules = rootManagerMountRules();
  if (!splitMountInfoLine(copy, &line)) {
    // A piece of a line longer than the reader's buffer (an overlay with
    // many layers): its options are still searched for what they contain.
    for (size_t i = 0; i < rules.count && i < 64; ++i) {
      const MountRule& rule = rules.rows[i];
      // The loop bound of 64 is the width of seen; shifting by 64 or more would be undefined.
      if ((scan->seen & (uint64_t{1} << i)) != 0) continue;
      // A fragment has no field boundaries, so equality and prefix rules cannot be applied to it.
      // In the present table only the "/data/adb/modules" row passes this test.
      if (rule.field != MountField::kOptions || rule.match != Match::kContains) continue;
      // Searches text and not copy, which the failed split may already have altered.
      if (!textMatches(text, rule.match, rule.pattern)) continue;
      scan->seen |= uint64_t{1} << i;
      sendEventf(kRoot, kRootManager, "mount options naming %s", rule.pattern);
      ++scan->reported;
    }
    return 1;
  }
  for (size_t i = 0; i < rules.count && i < 64; ++i) {
    const MountRule& rule = rules.rows[i];
    // Shares its bits with the fragment branch, so an overlay rule reported from a piece of a line
    // is not reported again from a whole one.
    if ((scan->seen & (uint64_t{1} << i)) != 0) continue;
    if (!textMatches(mountField(line, rule.field), rule.match, rule.pattern)) continue;
    scan->seen |= uint64_t{1} << i;
    // One line can satisfy several rules: source "KSU" with a lower layer under /data/adb/modules
    // matches both the source row and the options row, giving two events.
    sendEventf(kRoot, kRootManager, "mount %s on %s (%s)", line.source, line.mountPoint,
               line.fsType);
    ++scan->reported;
  }
  return 1;
}

// Reports the first mapping that each rule of the table matches.
int reportMaps(RuleTable<TextRule> rules, int32_t type) {
  uint64_t seen = 0;
  int reported = 0;
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& entry) {
    if (entry.path[0] == 0) return 1;
    for (size_t i = 0; i < rules.count && i < 64; ++i) {
      if ((seen & (uint64_t{1} << i)) != 0) continue;
      // Rules are tested independently, so a path under /debug_ramdisk/.magisk/ matches both its
      // prefix row and the "/.magisk/" row and counts as 2.
      if (!textMatches(entry.path, rules.rows[i].match, rules.rows[i].pattern)) continue;
      seen |= uint64_t{1} << i;
      sendEventf(type, rules.rows[i].code, "mapped %s", entry.path);
      ++reported;
    }
    return 1;
  });
  return reported;
}

// Looks at the watched property alone; another matching row of the R4 table, such as ro.secure=0,
// does not make this true.
bool adbRootSet() {
  const prop_info* property = __system_property_find(kAdbRootProperty);
  return property != nullptr && isPropertyTrue(property);
}

void adbRootWatcherMain(void*) {
  uint32_t serial = 0;
  for (;;) {
    // Looked up again on each turn, because the property may not exist when the thread starts. The
    // value itself is tested, so one set during the pause below is seen on the next turn.
    const prop_info* property = __system_property_find(kAdbRootProperty);
    if (property != nullptr && isPropertyTrue(property)) {
      sendEventf(kRoot, kRootAdbRoot, "property %s=1", kAdbRootProperty);
      return;
    }
    // The property itself once it exists, else the whole property area.
    uint32_t next = serial;
    if (waitProperty(property, serial, &next, nullptr)) serial = next;
    // Also runs when the wait returned false, so the loop turns at most five times a second.
    pauseMillis(kWatchFloorMillis);
  }
}

void rootThreadMain(void*) { runRootPass(true); }

}  // namespace

int checkTestKeys() { return reportProperties(testKeyPropertyRules(), kRoot); }

int checkSuperuserFiles() {
  int reported = 0;
  for (const PathRule& rule : superuserPathRules()) {
    if (!fileExists(rule.path)) continue;
    sendEventf(kRoot, rule.code, "file %s", rule.path);
    ++reported;
  }
  return reported;
}

// Mounts and mappings are counted separately, so a module that shows in both adds to both parts of
// the sum.
int checkRootManager() {
  MountScan scan;
  forEachLine("/proc/self/mountinfo", &scan, visitMountLine);
  return scan.reported + reportMaps(rootManagerMapsRules(), kRoot);
}

int checkAdbRoot() { return reportProperties(adbRootPropertyRules(), kRoot); }

int checkHideModules() { return reportMaps(hideModuleMapsRules(), kRoot); }

int checkKernelRoot() {
  KernelNameReader reader = gKernelNameReader.load(std::memory_order_acquire);
  std::string release;
  std::string version;
  if (!(reader != nullptr ? reader : rawKernelName)(&release, &version)) return 0;
  // Stops at the first matching row, so a kernel naming two solutions still gives one event.
  for (const TextRule& rule : kernelRootRules()) {
    if (textMatchesIgnoringCase(release.c_str(), rule.match, rule.pattern) ||
        textMatchesIgnoringCase(version.c_str(), rule.match, rule.pattern)) {
      sendEventf(kRoot, rule.code, "kernel %s", release.c_str());
      return 1;
    }
  }
  return 0;
}

void runRootPass(bool watchAdbRoot) {
  checkTestKeys();
  checkSuperuserFiles();
  checkRootManager();
  checkAdbRoot();
  // The watcher reports as soon as it finds the property set. Started with the property already
  // on, it would repeat the event checkAdbRoot has just sent.
  if (watchAdbRoot && !adbRootSet()) startAdbRootWatcher();
  checkHideModules();
  checkKernelRoot();
}

bool startAdbRootWatcher() {
  return startDetachedThread("risk-adbroot", adbRootWatcherMain, nullptr);
}

// The thread gets no pointer to the setup, so the caller may drop it as soon as this returns.
bool startRootChecks(const CheckSetup& /*setup*/) {
  return startDetachedThread("risk-root", rootThreadMain, nullptr);
}

void setKernelNameReaderForTest(KernelNameReader reader) {
  gKernelNameReader.store(reader, std::memory_order_release);
}

}  // namespace check
}  // namespace risk
