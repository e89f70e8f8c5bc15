// The virtual-app checks' rule tables, every row with its reason. Texts are
// kept plain.
#include "checks/virtual_app_rules.h"

#include "checks/check_setup.h"

namespace risk {
namespace check {

namespace {

// The codes must lie between 0 and 63, or checkContainerMaps drops the finding. The order of the
// two parallelspace rows does not matter, since the shorter package is not matched inside the
// longer one.
constexpr ContainerRule kContainers[] = {
    {"io.va.exposed", kVirtualAppVirtualXposed, "virtualxposed",
     "VirtualXposed keeps its guests under <its data>/virtual/data/user/<n>/"},
    {"io.virtualapp", kVirtualAppVirtualApp, "virtualapp", "the VirtualApp engine's own demo host"},
    {"com.lbe.parallel.intl", kVirtualAppParallelSpace, "parallelspace",
     "Parallel Space keeps its guests under <its data>/parallel_intl/<n>/"},
    {"com.lbe.parallel", kVirtualAppParallelSpace, "parallelspace",
     "Parallel Space's earlier package"},
    {"top.niunaijun.blackbox", kVirtualAppBlackBox, "blackbox",
     "the BlackBox virtual engine's host"},
    {"me.weishu.exp", kVirtualAppTaiChi, "taichi",
     "TaiChi runs its guests inside its own container"},
    {"com.ludashi.dualspace", kVirtualAppDualSpace, "dualspace",
     "Dual Space runs cloned apps inside itself"},
    {"com.bly.dkplat", kVirtualAppDkPlat, "dkplat",
     "a multi-instance container of the DKPlat family"},
};

// A suffix match ignores the directory, which differs with each host application. The library does
// not tell which host loaded it, hence the unknown-container code.
constexpr TextRule kEngines[] = {
    {"libva++.so", Match::kSuffix, kVirtualAppUnknownContainer,
     "the VirtualApp engine's native library, shared by its many rebranded forks"},
};

// The number says how many components lie between the prefix and the package:
// /mnt/expand/v/user/0/a.b skips "v", "user" and "0". Each prefix must end in a slash, because
// splitting starts right after it, and none may begin another, because the first match ends the
// search.
constexpr AppDataRoot kAppDataRoots[] = {
    {"/data/data/", 0, "the data directories of the system's first user"},
    {"/data/user/", 1,
     "credential-protected data of each user (Android 7 on): /data/user/<n>/<package>"},
    {"/data/user_de/", 1, "device-protected data of each user: /data/user_de/<n>/<package>"},
    {"/mnt/expand/", 3, "adopted storage: /mnt/expand/<volume>/user/<n>/<package>"},
};

}  // namespace

RuleTable<ContainerRule> containerRules() { return ruleTable(kContainers); }
RuleTable<TextRule> containerEngineRules() { return ruleTable(kEngines); }
RuleTable<AppDataRoot> appDataRoots() { return ruleTable(kAppDataRoots); }

}  // namespace check
}  // namespace risk
