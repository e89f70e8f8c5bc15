// DeviceRoot: runs test code on a made-up device. The body runs in a child
// process with a private mount namespace whose root directory is a fresh
// tmpfs holding the device's files at their real paths (/proc/cpuinfo,
// /proc/mounts, /sys/..., /system/fonts, /vendor/lib/modules, /dev/socket,
// programs under /system/bin) and the host's own directories (/usr, /lib,
// /work, /tmp, ...) bound in, so the product reads the paths it always reads.
//
// /proc of the device is the fixture's: only /proc/self and
// /proc/thread-self lead to the real process files, and
// /proc/sys/kernel/random/{boot_id,uuid} to the kernel's unless the fixture
// has its own. /dev holds null, zero, full, random and urandom besides the
// fixture's entries. The fixture's top-level directories are not taken from
// the host, so nothing a fixture writes can reach the host's files.
//
// Namespaces need root (or CAP_SYS_ADMIN); where unshare(2) is refused the
// run reports unavailable and RISK_REQUIRE_DEVICE_ROOT skips loudly (or
// fails when the environment variable CI is set).
//
// The body's result string is passed back through a pipe; assertions belong
// in the parent.
#ifndef RISK_TESTS_SUPPORT_DEVICE_ROOT_H_
#define RISK_TESTS_SUPPORT_DEVICE_ROOT_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace risk {
namespace test {

struct DeviceRun {
  bool available = false;  // namespaces could be had
  bool ok = false;         // the body ran and the child exited normally
  std::string output;      // what the body returned
  std::string error;       // why not, when !ok
};

class DeviceRoot {
 public:
  // A file at path (absolute, inside the device) with the content.
  DeviceRoot& file(const std::string& path, const std::string& content, mode_t mode = 0644);
  DeviceRoot& directory(const std::string& path);
  DeviceRoot& symlink(const std::string& path, const std::string& target);
  // Every file, directory and link under hostDir, at the same path relative
  // to the device root (modes kept).
  DeviceRoot& tree(const std::string& hostDir);
  // Code run inside the device before the body (for large generated
  // fixtures); its failure fails the run.
  DeviceRoot& prepare(std::function<bool()> step);
  // Also a private network namespace (only "lo", down).
  DeviceRoot& privateNetwork();
  // /proc is the host's procfs (of the private network namespace, when there
  // is one) instead of the fixture's.
  DeviceRoot& hostProc();
  // The system properties of the device: the stand-in serves this file
  // (a path inside the device) in the child, with the API level computed
  // afresh.
  DeviceRoot& properties(const std::string& path);

  DeviceRun run(const std::function<std::string()>& body) const;

 private:
  struct Entry {
    enum Kind { kFile, kDirectory, kSymlink, kTree } kind;
    std::string path;
    std::string content;  // file content, link target or host directory
    mode_t mode;
  };
  std::vector<Entry> entries_;
  std::vector<std::function<bool()>> steps_;
  bool privateNetwork_ = false;
  bool hostProc_ = false;
  std::string properties_;
};

// A fixture directory of the source tree: RISK_SOURCE_DIR/tests/<relative>.
std::string fixtureDir(const std::string& relative);

// Skips (or fails under CI) a test whose device run had no namespaces.
#define RISK_REQUIRE_DEVICE_ROOT(run)                                                    \
  do {                                                                                   \
    if (!(run).available) {                                                              \
      if (std::getenv("CI") != nullptr) {                                                \
        FAIL() << "PRIVATE MOUNT NAMESPACES UNAVAILABLE (" << (run).error                \
               << "): the device fixtures cannot run; CI must run these tests as root";  \
      }                                                                                  \
      GTEST_SKIP() << "*** PRIVATE MOUNT NAMESPACES UNAVAILABLE (" << (run).error        \
                   << "): device fixture test NOT RUN; run as root (CI fails here) ***"; \
    }                                                                                    \
    ASSERT_TRUE((run).ok) << (run).error;                                                \
  } while (0)

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_SUPPORT_DEVICE_ROOT_H_
