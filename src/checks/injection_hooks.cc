#include "checks/injection_hooks.h"

namespace risk {
namespace check {

void installLoadMonitor(const CheckSetup& /*setup*/) {}

void runStartupInjectionScans(const CheckSetup& /*setup*/) {}

}  // namespace check
}  // namespace risk
