// Rule tables of the memory-dump checks X1 to X4.
#ifndef RISK_CHECKS_MEMDUMP_RULES_H_
#define RISK_CHECKS_MEMDUMP_RULES_H_

#include "checks/check_support.h"

namespace risk {
namespace check {

// X1: the files of the process (and of each of its threads) that a dumper
// opens or reads, relative to /proc/<pid>/ and /proc/<pid>/task/<tid>/.
RuleTable<TextRule> memoryFileRules();
// X2: methods that dumping tools add to the runtime's DEX-file class.
RuleTable<TextRule> dexFileMethodRules();
// X3: data directories of dumping tools that run the application inside
// their own (matched against the data directory).
RuleTable<TextRule> dumpToolDataDirRules();
// X4: classes of unpacking tools built into modified runtimes (JNI names).
RuleTable<TextRule> unpackerClassRules();

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_MEMDUMP_RULES_H_
