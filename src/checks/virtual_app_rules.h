// Rule tables of the virtual-app container checks V2 and V3.
#ifndef RISK_CHECKS_VIRTUAL_APP_RULES_H_
#define RISK_CHECKS_VIRTUAL_APP_RULES_H_

#include <cstdint>

#include "checks/check_support.h"

namespace risk {
namespace check {

// A container application: its package name, which appears as a path
// component of the data directories it gives the applications it runs (V2)
// and of the files it maps into them (V3).
struct ContainerRule {
  const char* packageName;
  int32_t code;
  const char* name;
  const char* reason;
};

RuleTable<ContainerRule> containerRules();
// V3: native engines that containers of several families share (code 10).
RuleTable<TextRule> containerEngineRules();
// V2: a directory under which Android puts applications' data directories:
// after the prefix come this many components (a user number, a volume
// name), then the package's own directory, which is the data directory.
struct AppDataRoot {
  const char* prefix;
  int componentsBeforePackage;
  const char* reason;
};
RuleTable<AppDataRoot> appDataRoots();

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_VIRTUAL_APP_RULES_H_
