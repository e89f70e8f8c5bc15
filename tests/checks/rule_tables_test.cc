// The rule tables hold what their checks can use: every row has its text
// and its reason, every code belongs to its family, and no table outgrows
// the 64 rows that a check's per-pass bookkeeping covers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "checks/check_setup.h"
#include "checks/debugger_rules.h"
#include "checks/emulator_rules.h"
#include "checks/memdump_rules.h"
#include "checks/multi_instance_rules.h"
#include "checks/root_rules.h"
#include "checks/virtual_app_rules.h"

namespace risk {
namespace {

using namespace check;

// Each test walks the rule tables of one group of checks and holds every row it visits against the
// conditions its check depends on. Tables of TextRule rows go through expectTextRules, which
// applies expectSmall and then looks at pattern, reason and code; tables with other row types are
// looped over in place. Strings are tested with text, which is false for null as well as for
// empty.
bool text(const char* s) { return s != nullptr && std::strlen(s) > 0; }

// The lower bound matters as much as the upper one: with an empty table the loops over its rows
// would pass without having checked anything.
template <typename Row>
void expectSmall(RuleTable<Row> table, const char* what) {
  EXPECT_GT(table.count, 0u) << what;
  EXPECT_LE(table.count, 64u) << what;
}

// The codes are those the table may use. A row with a code outside the set fails, which guards
// against a row pasted in from another table.
void expectTextRules(RuleTable<TextRule> table, const std::set<int32_t>& codes, const char* what) {
  expectSmall(table, what);
  for (const TextRule& row : table) {
    EXPECT_TRUE(text(row.pattern)) << what;
    EXPECT_TRUE(text(row.reason)) << what << ": " << row.pattern;
    EXPECT_EQ(codes.count(row.code), 1u) << what << ": " << row.pattern;
  }
}

TEST(RuleTables, DebuggerRows) {
  expectTextRules(debugToolProcessRules(), {kDebugInstrumentationTool, kDebugNativeDebugger},
                  "processes");
  expectSmall(debugToolPortRules(), "ports");
  // Port rows are keyed by number instead of text, so they are checked here, with the tool's name
  // in place of a pattern.
  for (const PortRule& row : debugToolPortRules()) {
    EXPECT_TRUE(text(row.tool) && text(row.reason)) << row.port;
    EXPECT_TRUE(row.code == kDebugInstrumentationPort || row.code == kDebugDebuggerPort)
        << row.port;
  }
  for (const PathRule& row : debugToolPathRules()) EXPECT_TRUE(text(row.path) && text(row.reason));
}

TEST(RuleTables, EmulatorRowsBelongToKnownFamilies) {
  // Filled from the family table first, since the loops below look up each row's code in it. A row
  // for a new family needs its family entry as well.
  std::set<int32_t> families;
  for (const EmulatorFamily& family : emulatorFamilies()) {
    // The insert reports false when the code is already in the set, so two families cannot share
    // one code.
    EXPECT_TRUE(families.insert(family.code).second) << "code " << family.code << " twice";
    EXPECT_STRNE(emulatorFamilyName(family.code), "unknown");
  }
  expectSmall(emulatorPathRules(), "paths");
  for (const PathRule& row : emulatorPathRules()) {
    EXPECT_EQ(families.count(row.code), 1u) << row.path;
    EXPECT_TRUE(text(row.reason) && row.path[0] == '/') << row.path;
  }
  for (const PropertyRule& row : emulatorPropertyRules()) {
    EXPECT_EQ(families.count(row.code), 1u) << row.name;
    // A rule that asks only whether the property is present needs no value; with any other match
    // the value must have text.
    EXPECT_TRUE(text(row.reason) && (row.match == Match::kPresent || text(row.value))) << row.name;
  }
  for (const ProcTextRule& row : emulatorProcRules())
    EXPECT_EQ(families.count(row.code), 1u) << row.pattern;
  for (const EmulatorMountRule& row : emulatorMountRules())
    EXPECT_EQ(families.count(row.code), 1u) << row.reason;
}

TEST(RuleTables, RootRows) {
  for (const PropertyRule& row : testKeyPropertyRules())
    EXPECT_EQ(row.code, kRootTestKeys) << row.name;
  for (const PropertyRule& row : adbRootPropertyRules())
    EXPECT_EQ(row.code, kRootAdbRoot) << row.name;
  // The position is part of the contract: a new row must not be put in front of this one. The
  // names are compared as text, not as pointers.
  EXPECT_STREQ(adbRootPropertyRules().rows[0].name, kAdbRootProperty)
      << "the watched property leads the table";
  expectSmall(superuserPathRules(), "superuser paths");
  for (const PathRule& row : superuserPathRules())
    EXPECT_TRUE(text(row.reason) && row.path[0] == '/') << row.path;
  expectSmall(rootManagerMountRules(), "mounts");
  for (const MountRule& row : rootManagerMountRules())
    EXPECT_TRUE(text(row.pattern) && text(row.reason));
  expectTextRules(rootManagerMapsRules(), {kRootManager}, "manager maps");
  expectTextRules(hideModuleMapsRules(), {kRootHideModule}, "hide modules");
  expectTextRules(kernelRootRules(), {kRootKernel}, "kernel marks");
  for (const TextRule& row : kernelRootRules()) {
    // The pattern is compared with a lower-cased copy of itself, so a row written as "KernelSU"
    // would fail and "kernelsu" passes.
    EXPECT_EQ(std::string(row.pattern), [&] {
      std::string lower(row.pattern);
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      return lower;
    }()) << "kernel marks are compared without case, so they are written in lower case";
  }
}

TEST(RuleTables, MemoryDumpMultiInstanceAndContainerRows) {
  expectTextRules(memoryFileRules(), {kMemDumpAccess}, "memory files");
  expectTextRules(dexFileMethodRules(), {kMemDumpDexMethod}, "DexFile methods");
  expectTextRules(dumpToolDataDirRules(), {kMemDumpToolDir}, "dump tool data");
  expectTextRules(unpackerClassRules(), {kMemDumpToolClass}, "unpacker classes");
  expectSmall(cloneUserRules(), "clone users");
  // User 0 is Android's primary user, so a rule for it would match ordinary installations; clone
  // users start above it.
  for (const CloneUserRule& row : cloneUserRules()) EXPECT_TRUE(row.user > 0 && text(row.reason));
  expectSmall(containerRules(), "containers");
  for (const ContainerRule& row : containerRules()) {
    EXPECT_TRUE(text(row.packageName) && text(row.name) && text(row.reason));
    // Known containers have codes from 1 up to, but not including, kVirtualAppNotAllowed, so none
    // can be mistaken for that finding, which the package check reports.
    EXPECT_TRUE(row.code >= 1 && row.code < kVirtualAppNotAllowed) << row.packageName;
  }
  expectTextRules(containerEngineRules(), {kVirtualAppUnknownContainer}, "engines");
  for (const AppDataRoot& row : appDataRoots()) EXPECT_TRUE(text(row.prefix) && text(row.reason));
}

}  // namespace
}  // namespace risk
