#include "checks/injection/java_injection_checks.h"

#include <cstring>
#include <string>
#include <vector>

#include "checks/finding_list.h"
#include "platform/file_io.h"

namespace risk {
namespace injection {

Findings scanAgentPackages(HostBridge& host, RuleSpan<PackageRule> rules) {
  FindingList out;
  for (const PackageRule& rule : rules) {
    bool installed = false;
    if (host.injectionPackageInstalled(rule.packageName, &installed) && installed) {
      out.add(kCodeSecurityAgent, "security-assessment agent installed: %s", rule.packageName);
    }
  }
  return out.take();
}

JavaHookRules builtinJavaHookRules() {
  return JavaHookRules{bridgeClassRules(), hookTableRules(), nativeMethodRules(),
                       stackFrameRules()};
}

Findings scanJavaHookFrameworks(HostBridge& host, const JavaHookRules& rules) {
  FindingList out;
  // Classes already known to be missing are not looked up again: a failed
  // lookup costs the runtime an exception.
  std::vector<const char*> missing;
  auto knownMissing = [&](const char* jniClass) {
    for (const char* name : missing) {
      if (std::strcmp(name, jniClass) == 0) return true;
    }
    return false;
  };
  for (const ClassRule& rule : rules.bridgeClasses) {
    HostBridge::InjectionClassProbe probe;
    if (!host.injectionProbeClass(rule.jniName, nullptr, &probe)) continue;
    if (probe.present) {
      out.add(kCodeJavaHookBridge, "Java-hook bridge class present: %s", rule.jniName);
    } else {
      missing.push_back(rule.jniName);
    }
  }
  for (const HookTableRule& rule : rules.hookTables) {
    if (knownMissing(rule.jniClass)) continue;
    HostBridge::InjectionClassProbe probe;
    if (host.injectionProbeClass(rule.jniClass, rule.field, &probe) && probe.present &&
        probe.tableEntries > 0) {
      out.add(kCodeJavaMethodsHooked, "hook table %s.%s holds %lld hooks", rule.jniClass,
              rule.field, static_cast<long long>(probe.tableEntries));
    }
  }
  for (const NativeMethodRule& rule : rules.nativeMethods) {
    bool isNative = false;
    if (host.injectionMethodNative(rule.jniClass, rule.method, rule.signature, rule.isStatic,
                                   &isNative) &&
        isNative) {
      out.add(kCodeNativeFlaggedMethod, "method %s.%s%s reported native", rule.jniClass,
              rule.method, rule.signature);
    }
  }
  if (rules.stackFrames.count > 0) {
    std::vector<std::string> classes;
    if (host.injectionStackClassNames(&classes)) {
      for (const std::string& name : classes) {
        for (const StackFrameRule& rule : rules.stackFrames) {
          if (startsWithIgnoreCase(name.c_str(), rule.classPrefix)) {
            out.add(kCodeInstrumentationToolkit, "hooking framework on the call stack: %s",
                    name.c_str());
            break;
          }
        }
      }
    }
  }
  return out.take();
}

Findings scanModificationFiles(RuleSpan<FileRule> rules) {
  FindingList out;
  for (const FileRule& rule : rules) {
    if (fileExists(rule.path)) out.add(rule.code, "modification file present: %s", rule.path);
  }
  return out.take();
}

}  // namespace injection
}  // namespace risk
