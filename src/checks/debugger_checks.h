// The debugger checks and their watch thread.
//
//   D1 the process is traced: the TracerPid of every thread's status file
//      (a debugger that attaches to one worker thread shows only there).
//   D2 a debugging or instrumentation tool is active: its process runs, its
//      default port accepts local connections, or the directory it works in
//      exists.
//   D3 the application is debuggable (once per process) or a Java debugger
//      is attached (every cycle), asked through the host bridge.
//   D4 the kernel's tracing service behaves abnormally: a child process
//      asks to be traced by us twice and reads its own TracerPid; a tracer
//      that follows forks, a faked second success or a hidden tracer shows.
//
// The watch thread ("risk-debug") runs D4 once, then cycles of D2, D3 and
// D1 with a 5-second pause between them, and ends after it has reported D1.
// Each step is also callable on its own (tests); all of them only read and
// report, and none stops, signals or alters the process.
#ifndef RISK_CHECKS_DEBUGGER_CHECKS_H_
#define RISK_CHECKS_DEBUGGER_CHECKS_H_

#include <cstdint>

#include "checks/check_setup.h"

namespace risk {
namespace check {

constexpr uint32_t kDebuggerCycleMillis = 5000;

// D1: the pid of a process tracing any thread of this one, or 0 when none
// is; -1 when no status file could be read.
long tracerPid();
// D1 decided and, when traced, reported. True when it reported.
bool checkTraced();

// D2: reports every finding of this cycle; the number reported.
int checkDebugTools();

// D3 across cycles: the debuggable flag is reported once per process.
struct JavaDebugState {
  bool debuggableReported = false;
};
void checkJavaDebugger(HostBridge* host, JavaDebugState* state);

// D4: the outcome of one probe.
enum PtraceProbe : int {
  kProbeNormal = 0,
  kProbeFollowedByTracer = 1,  // the child was traced before it asked: a tracer follows forks
  kProbeCannotTrace = 2,       // tracing is refused (a policy; not reported)
  kProbeTracedTwice = 4,       // a second request succeeded: the call is faked
  kProbeTracerHidden = 8,      // the child's status does not name its tracer
  kProbeUnknown = 256,         // no child, or no exit status
};
constexpr int kProbeAbnormal = kProbeFollowedByTracer | kProbeTracedTwice | kProbeTracerHidden;
int runPtraceProbe();
// D4 decided and, when abnormal, reported. True when it reported.
bool checkPtraceProbe();

// Step 8 of the schedule: starts the watch thread. False when it could not
// be started (the checks then do not run).
bool startDebuggerWatch(const CheckSetup& setup);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_DEBUGGER_CHECKS_H_
