// The memory-dump checks' rule tables, every row with its reason. Texts are
// kept plain.
//
// X1 leaves "maps" out on purpose: the process's own runtime and libraries
// read their maps (stack walks, crash reporters, this library's own
// checks), and a change notification does not say who opened the file, so
// it would fire on clean devices. A dump reads "mem" or "pagemap", which
// nothing in an application opens on itself.
#include "checks/memdump_rules.h"

#include "checks/check_setup.h"

namespace risk {
namespace check {

namespace {

constexpr TextRule kMemoryFiles[] = {
    {"mem", Match::kEquals, kMemDumpAccess,
     "the process's memory; dumpers and memory editors read it"},
    {"pagemap", Match::kEquals, kMemDumpAccess,
     "which pages are present; dumpers read it to skip unmapped ranges"},
};

constexpr TextRule kDexFileMethods[] = {
    {"dumpMethodCode", Match::kEquals, kMemDumpDexMethod,
     "added to DexFile by FART-built runtimes to dump each method's code"},
};

constexpr TextRule kDumpToolDataDirs[] = {
    {"/top.niunaijun.blackdex", Match::kContains, kMemDumpToolDir,
     "BlackDex runs the application inside its own data directory to dump it"},
};

constexpr TextRule kUnpackerClasses[] = {
    {"cn/youlor/Unpacker", Match::kEquals, kMemDumpToolClass,
     "the unpacker class of Youpk-built runtimes"},
};

}  // namespace

RuleTable<TextRule> memoryFileRules() { return ruleTable(kMemoryFiles); }
RuleTable<TextRule> dexFileMethodRules() { return ruleTable(kDexFileMethods); }
RuleTable<TextRule> dumpToolDataDirRules() { return ruleTable(kDumpToolDataDirs); }
RuleTable<TextRule> unpackerClassRules() { return ruleTable(kUnpackerClasses); }

}  // namespace check
}  // namespace risk
