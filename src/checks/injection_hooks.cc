#include "checks/injection_hooks.h"

#include "checks/injection_checks.h"

namespace risk {
namespace check {

// The load and thread-creation monitor stays out of the schedule for now:
// installing its hooks costs more than the start-up budget allows on the
// first hook of a process (the engine's one-time core-serialisation
// registration), and on prologues whose first instruction is shorter than
// the patch a thread caught inside them could run torn code. The monitor
// (checks/load_monitor.h) is built and tested; it joins step 2 once both are
// answered.
void installLoadMonitor(const CheckSetup& /*setup*/) {}

void runStartupInjectionScans(const CheckSetup& setup) {
  injection::runInjectionScans(setup.host, setup.privacyMaskAtStart);
}

}  // namespace check
}  // namespace risk
