// Rule tables of the root checks R1 to R6.
#ifndef RISK_CHECKS_ROOT_RULES_H_
#define RISK_CHECKS_ROOT_RULES_H_

#include "checks/check_support.h"

namespace risk {
namespace check {

// Which field of a /proc/self/mountinfo line a mount rule reads.
enum class MountField : uint8_t {
  kSource,      // the mounted source ("magisk", "/dev/block/dm-0")
  kMountPoint,  // where it is mounted
  kRoot,        // the directory of the source file system that is mounted
  kOptions,     // the super-block options (an overlay's lower directories)
};

struct MountRule {
  MountField field;
  Match match;
  const char* pattern;
  const char* reason;
};

// R1: properties of a build signed with the test keys.
RuleTable<PropertyRule> testKeyPropertyRules();
// R2: superuser executables, applications and daemons.
RuleTable<PathRule> superuserPathRules();
// R3: mounts and mapped files of root-management tools.
RuleTable<MountRule> rootManagerMountRules();
RuleTable<TextRule> rootManagerMapsRules();
// R4: properties that give the debugging bridge or apps root; the first row
// is the one the property watcher waits for when it is not yet set.
RuleTable<PropertyRule> adbRootPropertyRules();
extern const char kAdbRootProperty[];
// R5: mapped files of modules that hide root from applications.
RuleTable<TextRule> hideModuleMapsRules();
// R6: marks of kernel-level root solutions in the kernel's release or
// version text, compared without case.
RuleTable<TextRule> kernelRootRules();

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_ROOT_RULES_H_
