// Rule tables of the emulator check (E1): files and device nodes,
// properties, kernel lists under /proc and mounts, each naming the emulator
// family it belongs to.
#ifndef RISK_CHECKS_EMULATOR_RULES_H_
#define RISK_CHECKS_EMULATOR_RULES_H_

#include <cstdint>

#include "checks/check_support.h"

namespace risk {
namespace check {

// A line of a /proc file that contains the pattern.
struct ProcTextRule {
  const char* file;
  const char* pattern;
  int32_t code;
  const char* reason;
};

// A mount of this file-system type (any when null) under this mount point.
struct EmulatorMountRule {
  const char* fsType;
  const char* mountPointPrefix;
  int32_t code;
  const char* reason;
};

struct EmulatorFamily {
  int32_t code;
  const char* name;
};

RuleTable<EmulatorFamily> emulatorFamilies();
RuleTable<PathRule> emulatorPathRules();
RuleTable<PropertyRule> emulatorPropertyRules();
RuleTable<ProcTextRule> emulatorProcRules();
RuleTable<EmulatorMountRule> emulatorMountRules();
// The family's short name; "unknown" for a code not in the table.
const char* emulatorFamilyName(int32_t code);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_EMULATOR_RULES_H_
