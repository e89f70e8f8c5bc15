#include "checks/environment_checks.h"

#include <sys/prctl.h>

#include <atomic>

#include "checks/debugger_checks.h"
#include "checks/emulator_checks.h"
#include "checks/injection/injection_hooks.h"
#include "checks/memdump_checks.h"
#include "checks/multi_instance_checks.h"
#include "checks/package_checks.h"
#include "checks/root_checks.h"
#include "checks/virtual_app_checks.h"

namespace risk {

namespace {

std::atomic<bool> gInjectionScanStarted{false};

// One step of the schedule; whatever it throws (only allocation failure
// can) ends that step alone.
template <typename Step>
void runStep(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

bool injectionScanStarted() { return gInjectionScanStarted.load(std::memory_order_acquire); }

void startEnvironmentChecks(const CheckSetup& setup) {
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  runStep([&] { check::installLoadMonitor(setup); });
  runStep([&] { check::startRootChecks(setup); });
  runStep([&] {
    // Set before the scans, so a hook that fires while they run already sees true.
    gInjectionScanStarted.store(true, std::memory_order_release);
    check::runStartupInjectionScans(setup);
  });
  runStep([&] { check::startEmulatorCheck(); });
  runStep([&] { check::startMultiInstanceChecks(setup); });
  runStep([&] { check::checkPackageFlaw(setup.apkPath); });
  runStep([&] { check::startDebuggerWatch(setup); });
  runStep([&] { check::startMemoryDumpWatch(setup); });
  runStep([&] {
    check::checkPackageRemovable(setup.apkPath);
    check::startVirtualAppChecks(setup);
  });
}

}  // namespace risk
