// Start-up of the environment checks (debugger, emulator, root, hooking,
// memory dump, app cloning, virtual-app containers).
#ifndef RISK_CHECKS_ENVIRONMENT_CHECKS_H_
#define RISK_CHECKS_ENVIRONMENT_CHECKS_H_

namespace risk {

// Marks the process dumpable and starts the checks; called once per process
// by the SDK initialisation.
void startEnvironmentChecks();

}  // namespace risk

#endif  // RISK_CHECKS_ENVIRONMENT_CHECKS_H_
