// risk_device_jvm: runs a program (a JVM test process) on a made-up device.
//
//   risk_device_jvm --device FIXTURE_DIR -- PROGRAM ARGS...
//
// The program runs inside a DeviceRoot (tests/support/device_root.h): a
// private mount namespace whose root holds the fixture tree at the real paths
// (/proc/cpuinfo, /sys/..., /system/fonts, /system/bin/service and ip, ...)
// with the host's own directories (/usr, /work, /tmp, ...) bound in, the
// device's /system/build.prop served by the property stand-in, and a private
// network namespace. In that network loopback is up (the reference server
// listens there) and, where bridge interfaces can be made, there is a
// "wlan0" with a fixed address and an IPv4 address, so the interface walk
// has something to list.
//
// The program's environment gains PATH with /system/bin first,
// RISK_DEVICE = the fixture directory's name and RISK_DEVICE_WLAN0 = the
// address of the made-up wlan0 (empty when it could not be made). Its
// standard streams are this process's. The exit code is the program's.
//
// Where namespaces cannot be had, it says so loudly on standard output and
// exits with 77 (CTest's skip code for these tests), or with 1 when the
// environment variable CI is set: CI must run these tests as root.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/device_root.h"

extern char** environ;

namespace {

constexpr char kWlan0Address[] = "02:11:22:33:44:ac";
constexpr int kSkipExit = 77;

bool runAll(const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    const std::string line = "PATH=/usr/sbin:/sbin:/usr/bin:/bin " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) return false;
  }
  return true;
}

std::string baseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Runs argv with the device's environment; its exit code (128 + signal when
// it was killed, 127 when it could not be started).
int runProgram(char** argv, const std::string& device, bool wlan0) {
  const char* path = std::getenv("PATH");
  setenv("PATH", (std::string("/system/bin:") + (path != nullptr ? path : "/usr/bin:/bin")).c_str(),
         1);
  setenv("RISK_DEVICE", device.c_str(), 1);
  setenv("RISK_DEVICE_WLAN0", wlan0 ? kWlan0Address : "", 1);
  std::fflush(nullptr);
  pid_t child = -1;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "risk_device_jvm: cannot start %s: %s\n", argv[0], std::strerror(errno));
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fixture;
  int first = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      fixture = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      first = i + 1;
      break;
    } else {
      std::fprintf(stderr, "risk_device_jvm: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (fixture.empty() || first < 0 || first >= argc) {
    std::fprintf(stderr, "usage: risk_device_jvm --device FIXTURE_DIR -- PROGRAM ARGS...\n");
    return 2;
  }
  const std::string device = baseName(fixture);
  bool wlan0 = false;
  risk::test::DeviceRoot root;
  root.tree(fixture)
      .properties("/system/build.prop")
      .privateNetwork()
      .prepare([] { return runAll({"ip link set lo up"}); })
      .prepare([&wlan0] {
        // A bridge: an Ethernet interface that needs no peer and no driver.
        wlan0 = runAll({"ip link add wlan0 type bridge",
                        std::string("ip link set wlan0 address ") + kWlan0Address,
                        "ip addr add 10.9.0.1/24 dev wlan0", "ip link set wlan0 up"});
        return true;
      });
  char** programArgv = argv + first;
  risk::test::DeviceRun run =
      root.run([&] { return std::to_string(runProgram(programArgv, device, wlan0)); });
  if (!run.available) {
    std::printf(
        "*** PRIVATE MOUNT NAMESPACES UNAVAILABLE (%s): the JVM run on device %s is NOT RUN;"
        " run as root (CI fails here) ***\n",
        run.error.c_str(), device.c_str());
    return std::getenv("CI") != nullptr ? 1 : kSkipExit;
  }
  if (!run.ok) {
    std::printf("risk_device_jvm: device %s: %s\n", device.c_str(), run.error.c_str());
    return 1;
  }
  return std::atoi(run.output.c_str());
}
