// The emulator check (E1) and its thread ("risk-emu", one pass).
//
// E1 looks for what belongs to one emulator family and to no real device:
// files and device nodes (stat through the raw system-call layer), system
// properties, lines of kernel lists under /proc (tty drivers, misc devices,
// the CPU's hardware line) and mounts. It reports one event per family
// found, with the first evidence in the message ("<family>: <evidence>"),
// under that family's code.
#ifndef RISK_CHECKS_EMULATOR_CHECKS_H_
#define RISK_CHECKS_EMULATOR_CHECKS_H_

#include "checks/check_setup.h"

namespace risk {
namespace check {

// E1 on the calling thread; the number of families reported.
int checkEmulator();

// Step 5 of the schedule. False when the thread could not be started.
bool startEmulatorCheck();

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_EMULATOR_CHECKS_H_
