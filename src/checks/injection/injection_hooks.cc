#include "checks/injection/injection_hooks.h"

#include "checks/environment_checks.h"
#include "checks/injection/injection_checks.h"
#include "checks/injection/load_monitor.h"

namespace risk {
namespace check {

void installLoadMonitor(const CheckSetup& /*setup*/) {
  injection::installLoadMonitor(&injectionScanStarted);
}

void runStartupInjectionScans(const CheckSetup& setup) {
  injection::runInjectionScans(setup.host, setup.privacyMaskAtStart);
}

}  // namespace check
}  // namespace risk
