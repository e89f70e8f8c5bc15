// Rule tables of the debugger checks (D2): the processes, listening ports
// and working directories of debugging and instrumentation tools.
#ifndef RISK_CHECKS_DEBUGGER_RULES_H_
#define RISK_CHECKS_DEBUGGER_RULES_H_

#include <cstdint>

#include "checks/check_support.h"

namespace risk {
namespace check {

// A TCP port that a tool listens on by default.
struct PortRule {
  uint16_t port;
  int32_t code;
  const char* tool;
  const char* reason;
};

// Matched against the last path component of each process's first
// command-line argument (its name in the stat file for kernel threads).
RuleTable<TextRule> debugToolProcessRules();
// Ports probed with a connection attempt to the loopback address.
RuleTable<PortRule> debugToolPortRules();
// Directories that a running tool creates, whatever its binary is called.
RuleTable<PathRule> debugToolPathRules();

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_DEBUGGER_RULES_H_
