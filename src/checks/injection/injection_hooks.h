// Steps 2 and 4 of the start-up schedule: the place where the injection and
// hooking checks (I1 to I6) join it. Both run synchronously on the
// initialising thread, inside startEnvironmentChecks:
//
//   step 2  installLoadMonitor: installs the load and thread-creation
//           monitor (I1), whose hooks report only once
//           injectionScanStarted() is true;
//   step 4  runStartupInjectionScans: the start-up scans I2 to I6 (I5 only
//           when the privacy mask at initialisation has the bit of value
//           512), after the schedule has set injectionScanStarted.
#ifndef RISK_CHECKS_INJECTION_HOOKS_H_
#define RISK_CHECKS_INJECTION_HOOKS_H_

#include "checks/check_setup.h"

namespace risk {
namespace check {

void installLoadMonitor(const CheckSetup& setup);
void runStartupInjectionScans(const CheckSetup& setup);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_INJECTION_HOOKS_H_
