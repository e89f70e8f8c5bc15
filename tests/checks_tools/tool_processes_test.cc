// Tests that put something on this machine that every process can see: a
// process named like a debugging tool, a port such a tool listens on. They
// share a CTest resource lock with the tests that expect a clean machine
// (the clean-start runs in both JVMs), so that neither sees the other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "checks/check_setup.h"
#include "checks/debugger_checks.h"
#include "checks/emulator_checks.h"
#include "checks/env_check_support.h"
#include "checks/root_checks.h"

namespace risk {
namespace {

using envcheck_test::Child;
using envcheck_test::EventRecorder;
using envcheck_test::ScratchDir;
using envcheck_test::show;

std::string toolPath(const std::string& name) {
  return envcheck_test::selfDirectory() + "/" + name;
}

// This machine, a plain Linux host, is no device with a finding: none of
// the checks that read the whole machine raises anything here.
TEST(ThisMachine, NoFindingOnAPlainHost) {
  EventRecorder events;
  check::runRootPass(false);
  check::checkEmulator();
  check::checkDebugTools();
  EXPECT_EQ(check::tracerPid(), 0);
  EXPECT_EQ(check::runPtraceProbe(), check::kProbeNormal);
  EXPECT_TRUE(events.events().empty()) << show(events.events());
}

// A process named like an instrumentation server that listens on its
// default port: two findings, reported again on every cycle while the
// process lives, and no more once it has gone.
TEST(DebuggerTools, InstrumentationServerReportedEveryCycleWhileItRuns) {
  ScratchDir dir;
  const std::string alias = dir.path() + "/frida-server-16.1.4-android-x86_64";
  ASSERT_EQ(symlink(toolPath("risk_port_listener").c_str(), alias.c_str()), 0);
  EventRecorder events;
  Child server({alias, "27042"});
  ASSERT_EQ(server.readLine(), "listening");
  const std::string process =
      "process frida-server-16.1.4-android-x86_64 (pid " + std::to_string(server.pid()) + ")";

  for (int cycle = 0; cycle < 2; ++cycle) {
    events.clear();
    EXPECT_GE(check::checkDebugTools(), 2);
    const std::vector<envcheck_test::Event> seen = events.events();
    EXPECT_NE(
        std::find(seen.begin(), seen.end(),
                  envcheck_test::Event{check::kDebug, check::kDebugInstrumentationTool, process}),
        seen.end())
        << "cycle " << cycle << ": " << show(seen);
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        envcheck_test::Event{check::kDebug, check::kDebugInstrumentationPort,
                                             "port 27042 listening (frida)"}),
              seen.end())
        << "cycle " << cycle << ": " << show(seen);
  }

  server.finish();
  events.clear();
  check::checkDebugTools();
  for (const envcheck_test::Event& e : events.events()) {
    EXPECT_NE(e.message, process) << "reported after the process ended";
  }
}

TEST(DebuggerTools, RenamedServerStillShowsThroughItsPort) {
  ScratchDir dir;
  const std::string alias = dir.path() + "/system_helper";
  ASSERT_EQ(symlink(toolPath("risk_port_listener").c_str(), alias.c_str()), 0);
  EventRecorder events;
  Child server({alias, "23946"});
  ASSERT_EQ(server.readLine(), "listening");
  check::checkDebugTools();
  EXPECT_EQ(events.count(check::kDebug, check::kDebugDebuggerPort), 1u) << show(events.events());
  for (const envcheck_test::Event& e : events.events()) {
    EXPECT_EQ(e.message.find("system_helper"), std::string::npos)
        << "a harmless name is no finding";
  }
}

}  // namespace
}  // namespace risk
