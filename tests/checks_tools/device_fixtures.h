// Device fixtures of the environment checks: each one a file tree, mounts,
// /proc files, system properties, a kernel name, mapped libraries and an
// application's package and data directory, shaped like one real device or
// emulator; and what the checks must and must not raise on it.
//
// The check runner (risk_check_runner fixture NAME) builds a fixture as a
// private mount namespace: a tmpfs root with the host's /usr, /etc and
// library directories bound in, a fresh /proc with the fixture's /proc files
// bound over it, the fixture's /dev, /sys, /system, /data and so on, the
// properties served by the property stand-in; it changes into that root,
// maps the fixture's libraries, drops to the application's user id and runs
// the checks that read the device (R1 to R6, E1, J1, V1 to V4, M2, X3).
// The tests compare what it raised with the table.
#ifndef RISK_TESTS_CHECKS_TOOLS_DEVICE_FIXTURES_H_
#define RISK_TESTS_CHECKS_TOOLS_DEVICE_FIXTURES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apk_writer.h"

namespace risk {
namespace envcheck_test {

struct FixtureEntry {
  enum Kind { kDir, kFile, kCharDevice, kSymlink };
  Kind kind;
  std::string path;
  std::string content;  // a file's bytes, a link's target
  unsigned mode;
  bool appOwned;   // owned by the application's user id (else root)
  unsigned major;  // device nodes
  unsigned minor;
};

struct FixtureMount {
  std::string source;  // as the mount table shows it
  std::string target;
  std::string fsType;  // "tmpfs" or "overlay"
  std::string options;
};

// A file under /proc replaced by this content (a /proc file of the kernel
// that only a real device of that family has).
struct ProcFile {
  std::string path;  // relative to /proc
  std::string content;
};

using EventKey = std::pair<int32_t, int32_t>;  // (type, code)

struct DeviceFixture {
  std::string name;
  std::string shapedLike;  // the device or emulator it follows
  std::vector<FixtureEntry> entries;
  std::vector<FixtureMount> mounts;
  std::vector<ProcFile> procFiles;
  std::string properties;     // build.prop text
  std::string kernelRelease;  // uname's release and version (R6's reader)
  std::string kernelVersion;
  std::vector<std::string> mapped;  // fixture files the process maps
  std::string packageName;
  std::string apkPath;
  ApkLayout apkLayout = ApkLayout::kClean;
  std::string dataDir;
  unsigned uid = 10123;
  // Exactly these (type, code) pairs are raised: nothing else.
  std::vector<EventKey> mustRaise;
  // Spelled out for the reader: findings this device must not trigger
  // (each is also covered by "nothing else").
  std::vector<EventKey> mustNotRaise;
};

const std::vector<DeviceFixture>& deviceFixtures();
// Null when there is no fixture of that name.
const DeviceFixture* findDeviceFixture(const std::string& name);

}  // namespace envcheck_test
}  // namespace risk

#endif  // RISK_TESTS_CHECKS_TOOLS_DEVICE_FIXTURES_H_
