// Rule tables of the multi-instance checks M1 and M2.
#ifndef RISK_CHECKS_MULTI_INSTANCE_RULES_H_
#define RISK_CHECKS_MULTI_INSTANCE_RULES_H_

#include <cstdint>

#include "checks/check_support.h"

namespace risk {
namespace check {

// Android gives each user a range of 100000 user ids; user n's copy of an
// application runs as n * 100000 + its application id.
constexpr uint32_t kAndroidUserRange = 100000;

// M2: Android users that systems create for cloned copies of applications.
struct CloneUserRule {
  uint32_t user;
  const char* reason;
};
RuleTable<CloneUserRule> cloneUserRules();

// M1: the abstract local socket on which each instance makes itself known:
// the name is this prefix followed by the package name.
extern const char kInstanceSocketPrefix[];

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_MULTI_INSTANCE_RULES_H_
