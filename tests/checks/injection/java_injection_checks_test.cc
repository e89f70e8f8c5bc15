// I5 and I6 through the host bridge (a fake host here; the JVM suites ask a
// real one), the file part of I6, and the gating of step 4: I5 only with the
// privacy-mask bit of value 512 at initialisation, the Java questions inside
// one attachment, nothing Java-side without a host.
#include "checks/injection/java_injection_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checks/injection/injection_checks.h"
#include "injection_test_support.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace injection {
namespace {

using injection_test::describe;
using injection_test::EventRecorder;
using injection_test::fixturePath;
using injection_test::hasCode;
using test::FakeHostBridge;

size_t countPrefix(const std::vector<std::string>& queries, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(queries.begin(), queries.end(),
                    [&](const std::string& q) { return q.rfind(prefix, 0) == 0; }));
}

TEST(AgentPackageScan, AsksForEveryPackageAndReportsTheInstalledOnes) {
  FakeHostBridge host;
  FakeHostBridge::InjectionAnswers answers;
  answers.canAsk = true;
  answers.installedPackages = {"com.mwr.dz", "com.example.other"};
  host.setInjectionAnswers(answers);
  Findings found = scanAgentPackages(host);
  ASSERT_EQ(found.size(), 1u) << describe(found);
  EXPECT_EQ(found[0].code, kCodeSecurityAgent);
  EXPECT_NE(found[0].message.find("com.mwr.dz"), std::string::npos);
  EXPECT_EQ(countPrefix(host.injectionQueries(), "package "), agentPackageRules().count);

  FakeHostBridge none;  // nothing can be asked: nothing is found
  EXPECT_TRUE(scanAgentPackages(none).empty());
}

TEST(JavaHookScan, EachKindOfEvidence) {
  struct Case {
    const char* what;
    FakeHostBridge::InjectionAnswers answers;
    int32_t code;  // 0: nothing found
    const char* part;
  };
  auto answers = [](auto fill) {
    FakeHostBridge::InjectionAnswers a;
    a.canAsk = true;
    fill(a);
    return a;
  };
  const Case cases[] = {
      {"clean runtime", answers([](FakeHostBridge::InjectionAnswers&) {}), 0, ""},
      {"bridge class",
       answers([](auto& a) { a.classes["io/github/libxposed/api/XposedInterface"] = -1; }),
       kCodeJavaHookBridge, "io/github/libxposed/api/XposedInterface"},
      {"bridge with hooks in its table",
       answers([](auto& a) { a.classes["de/robv/android/xposed/XposedBridge"] = 3; }),
       kCodeJavaMethodsHooked, "XposedBridge.sHookedMethodCallbacks holds 3 hooks"},
      {"bridge with an empty table",
       answers([](auto& a) { a.classes["top/canyie/pine/Pine"] = 0; }), kCodeJavaHookBridge,
       "top/canyie/pine/Pine"},
      {"hooked framework method",
       answers([](auto& a) { a.nativeMethods = {"java/io/File.exists()Z"}; }),
       kCodeNativeFlaggedMethod, "java/io/File.exists()Z reported native"},
      {"framework on the stack", answers([](auto& a) {
         a.stackClasses = {"com.example.App", "LSPHooker_", "de.robv.android.xposed.XposedBridge",
                           "android.app.Activity"};
       }),
       kCodeInstrumentationToolkit, "de.robv.android.xposed.XposedBridge"},
  };
  for (const Case& c : cases) {
    FakeHostBridge host;
    host.setInjectionAnswers(c.answers);
    Findings found = scanJavaHookFrameworks(host);
    if (c.code == 0) {
      EXPECT_TRUE(found.empty()) << c.what << "\n" << describe(found);
    } else {
      EXPECT_TRUE(hasCode(found, c.code, c.part)) << c.what << "\n" << describe(found);
    }
  }
  // A class found missing is not looked up again for its hook table (each
  // failed lookup costs the runtime an exception); a present one is.
  FakeHostBridge missing;
  missing.setInjectionAnswers(answers([](FakeHostBridge::InjectionAnswers&) {}));
  scanJavaHookFrameworks(missing);
  EXPECT_EQ(countPrefix(missing.injectionQueries(), "class de/robv/android/xposed/XposedBridge"),
            1u);
  FakeHostBridge present;
  present.setInjectionAnswers(
      answers([](auto& a) { a.classes["de/robv/android/xposed/XposedBridge"] = 0; }));
  scanJavaHookFrameworks(present);
  EXPECT_EQ(countPrefix(present.injectionQueries(),
                        "class de/robv/android/xposed/XposedBridge sHookedMethodCallbacks"),
            1u);

  // An empty table is no hook; the class alone is still the bridge.
  FakeHostBridge empty;
  empty.setInjectionAnswers(answers([](auto& a) { a.classes["top/canyie/pine/Pine"] = 0; }));
  EXPECT_FALSE(hasCode(scanJavaHookFrameworks(empty), kCodeJavaMethodsHooked));
  // Two frames of the stack rules: both named.
  FakeHostBridge stack;
  stack.setInjectionAnswers(answers([](auto& a) {
    a.stackClasses = {"LSPHooker_", "org.lsposed.lspd.core.Main"};
  }));
  EXPECT_EQ(scanJavaHookFrameworks(stack).size(), 2u);
}

TEST(ModificationFileScan, FilesOfTheRulesThatExist) {
  const std::string present = fixturePath("i6-present-" + std::to_string(getpid()));
  const std::string dir = fixturePath("i6-dir-" + std::to_string(getpid()));
  FILE* f = fopen(present.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const FileRule rules[] = {{present.c_str(), kCodeSystemModTool, "a file"},
                            {dir.c_str(), kCodeModuleManager, "a directory"},
                            {"/no/such/risk/file", kCodeModuleLoader, "missing"}};
  Findings found = scanModificationFiles(RuleSpan<FileRule>{rules, 3});
  EXPECT_TRUE(hasCode(found, kCodeSystemModTool, present)) << describe(found);
  EXPECT_TRUE(hasCode(found, kCodeModuleManager, dir)) << describe(found);
  EXPECT_EQ(found.size(), 2u) << describe(found);
  // None of the built-in files exists on this machine.
  EXPECT_TRUE(scanModificationFiles().empty()) << describe(scanModificationFiles());
  unlink(present.c_str());
  rmdir(dir.c_str());
}

TEST(StartupInjectionScans, PackagesOnlyWithTheMaskBitAndJavaInsideOneAttachment) {
  FakeHostBridge::InjectionAnswers answers;
  answers.canAsk = true;
  answers.installedPackages = {"com.mwr.dz"};
  answers.classes["de/robv/android/xposed/XposedBridge"] = 2;

  struct Case {
    uint64_t mask;
    bool packagesAsked;
  } cases[] = {{0, false}, {511, false}, {1024, false}, {512, true}, {512 | 64 | 1, true}};
  for (const Case& c : cases) {
    EventRecorder events;
    FakeHostBridge host;
    host.setInjectionAnswers(answers);
    runInjectionScans(&host, c.mask);
    const std::vector<std::string> queries = host.injectionQueries();
    EXPECT_EQ(countPrefix(queries, "package ") > 0, c.packagesAsked) << c.mask;
    EXPECT_EQ(events.count(kCodeSecurityAgent, "com.mwr.dz"), c.packagesAsked ? 1u : 0u) << c.mask;
    EXPECT_EQ(events.count(kCodeJavaHookBridge, "XposedBridge"), 1u) << events.dump();
    EXPECT_EQ(events.count(kCodeJavaMethodsHooked, "holds 2 hooks"), 1u) << events.dump();
    EXPECT_GT(countPrefix(queries, "stack"), 0u);
    EXPECT_EQ(host.attachCalls(), 1);
  }

  // No Java environment: no question is asked.
  FakeHostBridge detached;
  detached.setInjectionAnswers(answers);
  detached.setNoEnvironment(true);
  runInjectionScans(&detached, 512);
  EXPECT_TRUE(detached.injectionQueries().empty());
  // No host at all: the native scans still run, nothing throws.
  EventRecorder events;
  runInjectionScans(nullptr, 512);
  EXPECT_EQ(events.count(kCodeSecurityAgent), 0u);
}

}  // namespace
}  // namespace injection
}  // namespace risk
