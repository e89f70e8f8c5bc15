// The Java-side injection checks and the file part of I6, run by
// runInjectionScans (injection_checks.h) at step 4 of the start-up schedule,
// on the initialising thread, inside the one host attachment it holds:
//
//   I5 scanAgentPackages        asks the host's package manager for each
//                               security-assessment agent package
//                               (INJECT 37); only when the privacy mask at
//                               initialisation has the bit of value 512;
//   I6 scanJavaHookFrameworks   a Java-method hooking framework in the
//                               process: its bridge classes can be found
//                               (32), its hook tables hold hooks (36),
//                               framework methods it hooks are reported
//                               native by reflection (67), its classes are
//                               on the initialising thread's Java stack
//                               (50);
//   I6 scanModificationFiles    files that Java-hook frameworks, module
//                               loaders and system modifiers leave on the
//                               system (33, 62 to 65), by stat through the
//                               raw system-call layer.
// The rules default to the built-in tables (injection_rules.h); tests pass
// their own. A host question that cannot be asked (no environment, a
// missing class, a Java exception) finds nothing.
#ifndef RISK_CHECKS_JAVA_INJECTION_CHECKS_H_
#define RISK_CHECKS_JAVA_INJECTION_CHECKS_H_

#include "base/host_bridge.h"
#include "checks/injection/injection_checks.h"
#include "checks/injection/injection_rules.h"

namespace risk {
namespace injection {

Findings scanAgentPackages(HostBridge& host, RuleSpan<PackageRule> rules = agentPackageRules());

struct JavaHookRules {
  RuleSpan<ClassRule> bridgeClasses;
  RuleSpan<HookTableRule> hookTables;
  RuleSpan<NativeMethodRule> nativeMethods;
  RuleSpan<StackFrameRule> stackFrames;
};
JavaHookRules builtinJavaHookRules();

Findings scanJavaHookFrameworks(HostBridge& host,
                                const JavaHookRules& rules = builtinJavaHookRules());

Findings scanModificationFiles(RuleSpan<FileRule> rules = modificationFileRules());

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_JAVA_INJECTION_CHECKS_H_
