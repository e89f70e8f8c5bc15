// The multi-instance checks' rule tables, every row with its reason.
//
// Work profiles and secondary users (10 and up) are left out on purpose: an
// application there is an ordinary installation of that user, not a clone.
#include "checks/multi_instance_rules.h"

namespace risk {
namespace check {

namespace {

constexpr CloneUserRule kCloneUsers[] = {
    {999,
     "the clone user of MIUI's Dual apps, and of the app cloners of OnePlus, OPPO, realme and "
     "vivo"},
    {95, "the user of Samsung's Dual Messenger"},
    {128, "the user of Huawei's and Honor's App Twin"},
};

}  // namespace

const char kInstanceSocketPrefix[] = "risk.instance.";

RuleTable<CloneUserRule> cloneUserRules() { return ruleTable(kCloneUsers); }

}  // namespace check
}  // namespace risk
