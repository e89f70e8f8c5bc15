// The debugger checks against real tracers and real tool processes.
#include "checks/debugger_checks.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "checks/check_setup.h"
#include "support/fake_host_bridge.h"
#include "checks/env_check_support.h"

namespace risk {
namespace {

using envcheck_test::Child;
using envcheck_test::EventRecorder;
using envcheck_test::ScratchDir;
using envcheck_test::show;
using envcheck_test::toolPath;

TEST(DebuggerTraced, AttachedTracerIsFoundAndReportedThenGoneWhenItLeaves) {
  EventRecorder events;
  ASSERT_EQ(check::tracerPid(), 0) << "the test itself must run untraced";
  EXPECT_FALSE(check::checkTraced());

  Child tracer({toolPath("risk_ptrace_attacher"), "attach", std::to_string(getpid()), "2"});
  ASSERT_TRUE(tracer.started());
  ASSERT_EQ(tracer.readLine(), "attached");
  EXPECT_EQ(check::tracerPid(), tracer.pid());
  EXPECT_TRUE(check::checkTraced());
  ASSERT_EQ(events.count(check::kDebug, check::kDebugTraced), 1u) << show(events.events());
  EXPECT_NE(events.events()[0].message.find(std::to_string(tracer.pid())), std::string::npos);

  tracer.finish();
  EXPECT_EQ(check::tracerPid(), 0);
}

// A debugger that attaches to one worker thread is seen as well: the leader's
// status file alone would show nothing.
TEST(DebuggerTraced, TracerOfAWorkerThreadIsFound) {
  std::mutex gate;
  std::condition_variable done;
  bool finished = false;
  pid_t workerTid = 0;
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(gate);
    workerTid = static_cast<pid_t>(syscall(SYS_gettid));
    done.notify_all();
    done.wait(lock, [&] { return finished; });
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    done.wait(lock, [&] { return workerTid != 0; });
  }
  {
    Child tracer({toolPath("risk_ptrace_attacher"), "attach", std::to_string(workerTid), "2"});
    ASSERT_EQ(tracer.readLine(), "attached");
    EXPECT_EQ(check::tracerPid(), tracer.pid());
  }
  {
    std::lock_guard<std::mutex> lock(gate);
    finished = true;
  }
  done.notify_all();
  worker.join();
}

TEST(DebuggerPtraceProbe, NormalKernelUntracedProcess) {
  EventRecorder events;
  EXPECT_EQ(check::runPtraceProbe(), check::kProbeNormal);
  EXPECT_FALSE(check::checkPtraceProbe());
  EXPECT_TRUE(events.events().empty()) << show(events.events());
}

// Under a tracer that follows forks (as "strace -f" does), the probe's child
// is traced before it asks: abnormal, and reported.
TEST(DebuggerPtraceProbe, TracerFollowingForksIsAbnormal) {
  Child traced({toolPath("risk_ptrace_attacher"), "follow", toolPath("risk_check_runner"), "ptrace-probe"});
  ASSERT_TRUE(traced.started());
  const std::string output = traced.readAll();
  const int status = traced.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("probe " + std::to_string(check::kProbeFollowedByTracer) + "\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("event 1 17 tracing service abnormal: a tracer follows forks\n"), std::string::npos)
      << output;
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
  const std::string process = "process frida-server-16.1.4-android-x86_64 (pid " + std::to_string(server.pid()) + ")";

  for (int cycle = 0; cycle < 2; ++cycle) {
    events.clear();
    EXPECT_GE(check::checkDebugTools(), 2);
    const std::vector<envcheck_test::Event> seen = events.events();
    EXPECT_NE(std::find(seen.begin(), seen.end(),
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
    EXPECT_EQ(e.message.find("system_helper"), std::string::npos) << "a harmless name is no finding";
  }
}

TEST(DebuggerJava, DebuggableOncePerProcessDebuggerEveryCycle) {
  EventRecorder events;
  test::FakeHostBridge host;
  test::FakeHostBridge::CheckAnswers answers;
  answers.canAsk = true;
  answers.debuggable = true;
  answers.debuggerConnected = true;
  host.setCheckAnswers(answers);
  check::JavaDebugState state;
  for (int cycle = 0; cycle < 3; ++cycle) check::checkJavaDebugger(&host, &state);
  EXPECT_EQ(show(events.events()),
            "1/16 application is debuggable\n1/16 Java debugger attached\n"
            "1/16 Java debugger attached\n1/16 Java debugger attached\n");
  EXPECT_EQ(host.attachCalls(), 3) << "one attachment per cycle";
}

TEST(DebuggerJava, NothingWithoutAnEnvironmentOrAnAnswer) {
  EventRecorder events;
  test::FakeHostBridge host;
  check::JavaDebugState state;
  check::checkJavaDebugger(&host, &state);  // every query fails
  host.setNoEnvironment(true);
  check::checkJavaDebugger(&host, &state);
  check::checkJavaDebugger(nullptr, &state);
  test::FakeHostBridge clean;
  test::FakeHostBridge::CheckAnswers answers;
  answers.canAsk = true;
  clean.setCheckAnswers(answers);
  check::checkJavaDebugger(&clean, &state);
  EXPECT_TRUE(events.events().empty()) << show(events.events());
  EXPECT_TRUE(host.checkQueries().size() == 2u) << "no query without an attachment";
}

}  // namespace
}  // namespace risk
