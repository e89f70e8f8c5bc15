// Start-up of the environment checks (debugger, emulator, root, hooking,
// memory dump, app cloning, virtual-app containers, package flaws).
//
// startEnvironmentChecks runs the start-up schedule on the initialising
// thread, in this order:
//   1  marks the process dumpable (its /proc files then belong to it, which
//      the memory-dump watch needs);
//   2  installs the load and thread-creation monitor (injection_hooks.h);
//   3  starts the root thread (R1 to R6, and the property watcher of R4);
//   4  sets injectionScanStarted and runs the start-up injection scans;
//   5  starts the emulator thread (E1);
//   6  starts the multi-instance checker (M2, M1 and its listener);
//   7  runs the package-flaw check (J1);
//   8  starts the debugger watch (D4, then D2, D3, D1 every 5 seconds);
//   9  starts the memory-dump watch (X2 to X4, then X1 and its companion);
//   10 runs the package-removal check (V1), then starts the virtual-app
//      thread (V2 to V4).
// Only steps 1, 2, 4, 7 and 10 (besides creating threads) run on the
// calling thread. Every thread is named before the step that creates it
// returns. Once the one-pass threads ("risk-root", "risk-emu",
// "risk-multi", "risk-vapp") have ended, a clean machine keeps "risk-debug"
// and "risk-memwatch" (each until it reports), "risk-memtasks",
// "risk-mi-listen" and "risk-adbroot". Step 2 may also start the hook
// engine's "risk-hook-sync" (inline_hook.h), which ends by itself as soon
// as the kernel has answered its registration; it is one-pass too. Threads are detached and never joined (but the
// memory-dump companion, by its watcher); a thread that cannot be created
// leaves its checks out. Nothing here throws, blocks on Java or alters the
// process; findings are events, sent through the event dispatcher.
#ifndef RISK_CHECKS_ENVIRONMENT_CHECKS_H_
#define RISK_CHECKS_ENVIRONMENT_CHECKS_H_

#include "checks/check_setup.h"

namespace risk {

// Called once per process by the SDK initialisation, after the event
// dispatcher exists and the application context has been captured.
void startEnvironmentChecks(const CheckSetup& setup);

// False at load; true from the start of step 4 on (written once, read by the
// monitor's hooks on any thread).
bool injectionScanStarted();

}  // namespace risk

#endif  // RISK_CHECKS_ENVIRONMENT_CHECKS_H_
