// The environment checks run in a process of their own, for the tests that
// need one: under a tracer, under another user id, or inside a device
// fixture (a private mount namespace shaped like a device). Every event is
// printed as "event TYPE CODE MESSAGE" on standard output as it is raised.
//
//   risk_check_runner ptrace-probe
//       D4's probe: prints "probe RESULT", then reports.
//   risk_check_runner fixture NAME
//       enters the device fixture NAME (as root), drops to its application's
//       user id and runs the checks that read the device: R1 to R6, E1, J1,
//       V1 to V4, M2, X3. Prints "done" at the end.
//   risk_check_runner instance PACKAGE UID SECONDS
//       as user id UID (when run as root), runs M1 for PACKAGE, prints
//       "ready", and stays SECONDS (its listener with it).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks/check_setup.h"
#include "checks/debugger_checks.h"
#include "checks/emulator_checks.h"
#include "checks/memdump_checks.h"
#include "checks/multi_instance_checks.h"
#include "checks/package_checks.h"
#include "checks/root_checks.h"
#include "checks/virtual_app_checks.h"
#include "device_fixtures.h"
#include "events/event_dispatcher.h"
#include "fixture_root.h"
#include "platform/android/system_properties.h"

namespace {

using risk::envcheck_test::DeviceFixture;

void printEvent(void*, int32_t type, int32_t code, const char* message) {
  std::printf("event %d %d %s\n", type, code, message != nullptr ? message : "");
  std::fflush(stdout);
}

const DeviceFixture* gFixture = nullptr;

bool fixtureKernel(std::string* release, std::string* version) {
  *release = gFixture->kernelRelease;
  *version = gFixture->kernelVersion;
  return true;
}

int runFixture(const char* name) {
  gFixture = risk::envcheck_test::findDeviceFixture(name);
  if (gFixture == nullptr) {
    std::fprintf(stderr, "risk_check_runner: no fixture %s\n", name);
    return 2;
  }
  std::string error;
  if (!risk::envcheck_test::enterDeviceFixture(*gFixture, &error) ||
      !risk::envcheck_test::becomeApplication(gFixture->uid, &error)) {
    std::fprintf(stderr, "risk_check_runner: fixture %s: %s\n", name, error.c_str());
    return 3;
  }
  setenv("RISK_SYSTEM_PROPERTIES", risk::envcheck_test::kFixturePropertiesPath, 1);
  risk::android_standin::reloadSystemPropertiesForTest();
  if (!gFixture->kernelRelease.empty()) risk::check::setKernelNameReaderForTest(fixtureKernel);

  risk::CheckSetup setup;
  setup.packageName = gFixture->packageName;
  setup.apkPath = gFixture->apkPath;
  setup.dataDir = gFixture->dataDir;
  risk::check::runRootPass(false);
  risk::check::checkEmulator();
  risk::check::checkPackageFlaw(setup.apkPath);
  risk::check::checkPackageRemovable(setup.apkPath);
  risk::check::runVirtualAppPass(setup);
  risk::check::checkCloneUser();
  risk::check::checkDumpToolDataDir(setup.dataDir);
  std::printf("done\n");
  return 0;
}

int runInstance(const char* package, unsigned uid, unsigned seconds) {
  if (getuid() == 0) {
    std::string error;
    if (!risk::envcheck_test::becomeApplication(uid, &error)) {
      std::fprintf(stderr, "risk_check_runner: %s\n", error.c_str());
      return 3;
    }
  }
  risk::check::checkOtherInstance(package);
  std::printf("ready\n");
  std::fflush(stdout);
  sleep(seconds);
  return 0;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: risk_check_runner ptrace-probe | fixture NAME | instance PACKAGE UID SECONDS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  risk::setEventSink(nullptr, printEvent);
  if (argc == 2 && std::strcmp(argv[1], "ptrace-probe") == 0) {
    std::printf("probe %d\n", risk::check::runPtraceProbe());
    risk::check::checkPtraceProbe();
    // Run under a tracer: no exit handlers (a sanitizer's leak check at exit
    // cannot run traced).
    std::fflush(stdout);
    _exit(0);
  }
  if (argc == 3 && std::strcmp(argv[1], "fixture") == 0) return runFixture(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "instance") == 0) {
    return runInstance(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                       static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  }
  return usage();
}
