// The debugger checks against real tracers and real tool processes.
#include "checks/debugger_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "checks/check_setup.h"
#include "checks/env_check_support.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using envcheck_test::Child;
using envcheck_test::EventRecorder;
using envcheck_test::ScratchDir;
using envcheck_test::show;
using envcheck_test::toolPath;

// The helper prints "attached" once it is tracing this process, and reading that line is what
// orders the checks after the attach; no sleep is needed.
TEST(DebuggerTraced, AttachedTracerIsFoundAndReportedThenGoneWhenItLeaves) {
  EventRecorder events;
  // A process can have only one tracer, so under a debugger the helper could not attach and the
  // later checks would mean nothing.
  ASSERT_EQ(check::tracerPid(), 0) << "the test itself must run untraced";
  EXPECT_FALSE(check::checkTraced());

  Child tracer({toolPath("risk_ptrace_attacher"), "attach", std::to_string(getpid()), "2"});
  ASSERT_TRUE(tracer.started());
  ASSERT_EQ(tracer.readLine(), "attached");
  EXPECT_EQ(check::tracerPid(), tracer.pid());
  EXPECT_TRUE(check::checkTraced());
  // checkTraced() has run twice by now, untraced and traced; a count of one shows that only the
  // traced call reported.
  ASSERT_EQ(events.count(check::kDebug, check::kDebugTraced), 1u) << show(events.events());
  EXPECT_NE(events.events()[0].message.find(std::to_string(tracer.pid())), std::string::npos);

  // Waits for the helper to exit, so the tracer is certainly gone when the status is read again.
  tracer.finish();
  EXPECT_EQ(check::tracerPid(), 0);
}

// A debugger that attaches to one worker thread is seen as well: the leader's
// status file alone would show nothing.
TEST(DebuggerTraced, TracerOfAWorkerThreadIsFound) {
  // The mutex guards both workerTid and finished, and the one condition variable serves both
  // directions: the worker announces its id, then sleeps until the test lets it go. Both waits
  // test a predicate, so a notification sent before the wait begins is not lost.
  std::mutex gate;
  std::condition_variable done;
  bool finished = false;
  pid_t workerTid = 0;
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(gate);
    // The kernel's thread id is needed here, since ptrace and /proc know threads by that number
    // and not by the pthread handle.
    workerTid = static_cast<pid_t>(syscall(SYS_gettid));
    done.notify_all();
    done.wait(lock, [&] { return finished; });
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    done.wait(lock, [&] { return workerTid != 0; });
  }
  {
    // The scope ends the tracer before the worker is released, so the thread stays alive for as
    // long as it is traced.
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
  // The probe runs in a separate program started under the tracer, so its verdict and its events
  // come back as text on the pipe and not through an EventRecorder in this process.
  Child traced(
      {toolPath("risk_ptrace_attacher"), "follow", toolPath("risk_check_runner"), "ptrace-probe"});
  ASSERT_TRUE(traced.started());
  const std::string output = traced.readAll();
  const int status = traced.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The newline in the pattern makes the number match whole: a longer number that begins with the
  // same digits does not pass.
  EXPECT_NE(output.find("probe " + std::to_string(check::kProbeFollowedByTracer) + "\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("event 1 17 tracing service abnormal: a tracer follows forks\n"),
            std::string::npos)
      << output;
}

TEST(DebuggerJava, DebuggableOncePerProcessDebuggerEveryCycle) {
  EventRecorder events;
  test::FakeHostBridge host;
  test::FakeHostBridge::CheckAnswers answers;
  answers.canAsk = true;
  answers.debuggable = true;
  answers.debuggerConnected = true;
  host.setCheckAnswers(answers);
  // One state object spans all three cycles and is what limits the debuggable report to the first.
  // Three cycles therefore give four lines: one for debuggable and three for the attached
  // debugger.
  check::JavaDebugState state;
  for (int cycle = 0; cycle < 3; ++cycle) check::checkJavaDebugger(&host, &state);
  EXPECT_EQ(show(events.events()),
            "1/16 application is debuggable\n1/16 Java debugger attached\n"
            "1/16 Java debugger attached\n1/16 Java debugger attached\n");
  EXPECT_EQ(host.attachCalls(), 3) << "one attachment per cycle";
}

// Four silent cases in turn: queries that fail, no environment, no host at all, and a host that
// answers but has neither flag set. The two queries counted at the end both come from the first
// call, because the second stops before asking.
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
