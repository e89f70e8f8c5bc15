// The environment checks' start-up on the calling thread, inside a JVM
// (this benchmark creates one in its own process, so that the process's
// maps are a JVM's), against its peer: one read of the JVM's own
// /proc/self/maps.
//
//   BM_ReadSelfMaps            the peer: open, read to the end, close
//   BM_SynchronousSteps        the schedule's steps that run on the calling
//                              thread, but the injection steps: 1
//                              (dumpable), 7 (J1), 10's V1
//   BM_InjectionScans          step 4: the start-up injection scans I2 to I6
//   BM_InstallLoadMonitor      step 2, the load monitor's hooks: one
//                              iteration, as it installs once per process
//   BM_StartEnvironmentChecks  the whole call, threads started included;
//                              a few iterations only, as each one starts
//                              the check threads for good
//   BM_MonitorRescan           one pass of the load monitor's rescan over an
//                              unchanged process (its steady state, every
//                              5 s on the monitor thread)
//   BM_StartSixThreads         the second peer: creating and detaching as
//                              many threads with default attributes as the
//                              call starts (root, emulator, multi-instance,
//                              debugger, memory dump, virtual app)
//
// Targets: steps 1, 7 and 10 at most twice the maps read; all synchronous
// steps (1, 2, 4, 7, 10) at most 10 ms; a rescan pass at most 1.5 times the
// maps read. Steps 2 and 4 are shown against the
// maps read as well (step 4 reads the maps itself, and the entry bytes of
// loaded libraries). The whole call is measured against both peers: on the
// calling thread it is the synchronous steps plus six thread creations.
#include <dlfcn.h>
#include <fcntl.h>
#include <jni.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_jvm.h"
#include "checks/check_setup.h"
#include "checks/environment_checks.h"
#include "checks/injection/injection_hooks.h"
#include "checks/injection/load_monitor_rescan.h"
#include "checks/package_checks.h"
#include "checks_tools/apk_writer.h"
#include "platform/file_io.h"
#include "platform/raw_syscall.h"
#include "ratio_report.h"

namespace {

JavaVM* gVm = nullptr;
risk::CheckSetup gSetup;
std::string gRoot;

bool createJvm() {
  JNIEnv* env = nullptr;
  std::string error;
  // -Xrs leaves the signals to the benchmark.
  return risk::bench::createBenchJvm(RISK_BENCH_LIBJVM, {"-Xrs"}, &gVm, &env, &error);
}

// An installed package and its data directory, as the checks see them.
bool makePackage() {
  char templ[] = "/tmp/risk-checks-bench-XXXXXX";
  if (mkdtemp(templ) == nullptr) return false;
  gRoot = templ;
  const std::string app = gRoot + "/app";
  const std::string data = gRoot + "/data";
  if (mkdir(app.c_str(), 0755) != 0 || mkdir(data.c_str(), 0700) != 0) return false;
  std::ofstream(app + "/base.apk", std::ios::binary)
      << risk::envcheck_test::makeTypicalApk(risk::envcheck_test::ApkLayout::kClean);
  gSetup.packageName = "com.example.riskhost.bench";
  gSetup.apkPath = app + "/base.apk";
  gSetup.dataDir = data;
  return true;
}

void BM_ReadSelfMaps(benchmark::State& state) {
  static char buffer[1 << 16];
  size_t bytes = 0;
  for (auto _ : state) {
    const int fd = risk::openFile("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    long got;
    bytes = 0;
    while ((got = risk::sys::read(fd, buffer, sizeof buffer)) > 0)
      bytes += static_cast<size_t>(got);
    risk::closeFile(fd);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["maps_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadSelfMaps)->Unit(benchmark::kMicrosecond);

void BM_SynchronousSteps(benchmark::State& state) {
  for (auto _ : state) {
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    risk::check::checkPackageFlaw(gSetup.apkPath);
    risk::check::checkPackageRemovable(gSetup.apkPath);
  }
}
BENCHMARK(BM_SynchronousSteps)->Unit(benchmark::kMicrosecond);

void BM_InjectionScans(benchmark::State& state) {
  for (auto _ : state) risk::check::runStartupInjectionScans(gSetup);
}
BENCHMARK(BM_InjectionScans)->Unit(benchmark::kMicrosecond);

// Before BM_StartEnvironmentChecks, whose first call would install it.
void BM_InstallLoadMonitor(benchmark::State& state) {
  for (auto _ : state) risk::check::installLoadMonitor(gSetup);
}
BENCHMARK(BM_InstallLoadMonitor)->Unit(benchmark::kMicrosecond)->Iterations(1);

void ignoreFinding(const char*) {}

void BM_MonitorRescan(benchmark::State& state) {
  risk::injection::MonitorRescan rescan(&ignoreFinding);
  rescan.pass();  // the first pass learns
  for (auto _ : state) rescan.pass();
}
BENCHMARK(BM_MonitorRescan)->Unit(benchmark::kMicrosecond);

void* returnAtOnce(void*) { return nullptr; }

void BM_StartSixThreads(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, nullptr, returnAtOnce, nullptr) == 0) pthread_detach(thread);
    }
  }
}
BENCHMARK(BM_StartSixThreads)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_StartEnvironmentChecks(benchmark::State& state) {
  for (auto _ : state) risk::startEnvironmentChecks(gSetup);
}
BENCHMARK(BM_StartEnvironmentChecks)->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!risk::bench::initialize(argc, argv)) return 1;
  if (!createJvm() || !makePackage()) {
    std::fprintf(stderr, "checks_bench: no JVM or no scratch package\n");
    return 1;
  }
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double maps = reporter.medianSeconds("BM_ReadSelfMaps") * 1e6;
  const double threads = reporter.medianSeconds("BM_StartSixThreads/iterations:20") * 1e6;
  const double sync = reporter.medianSeconds("BM_SynchronousSteps") * 1e6;
  const double scans = reporter.medianSeconds("BM_InjectionScans") * 1e6;
  const double monitor = reporter.medianSeconds("BM_InstallLoadMonitor/iterations:1") * 1e6;
  const double whole = reporter.medianSeconds("BM_StartEnvironmentChecks/iterations:5") * 1e6;
  const double rescan = reporter.medianSeconds("BM_MonitorRescan") * 1e6;
  risk::bench::RatioTable table(
      "start-up on the calling thread against one read of the JVM's /proc/self/maps (us)", "us",
      "peer us");
  if (sync > 0 && maps > 0) {
    table.line("BM_SynchronousSteps / maps read", sync, maps, sync / maps,
               risk::bench::Target::atMost(2.0));
    table.line("BM_InjectionScans / maps read", scans, maps, scans / maps);
    table.line("BM_InstallLoadMonitor / maps read", monitor, maps, monitor / maps);
    const double all = sync + scans + monitor;
    table.line("steps 1, 2, 4, 7, 10 / 10 ms", all, 10000.0, all / 10000.0,
               risk::bench::Target::atMost(1.0));
    if (rescan > 0)
      table.line("BM_MonitorRescan / maps read", rescan, maps, rescan / maps,
                 risk::bench::Target::atMost(1.5));
  }
  if (whole > 0 && maps > 0)
    table.line("BM_StartEnvironmentChecks / maps read", whole, maps, whole / maps);
  if (whole > 0 && threads > 0) {
    table.line("BM_StartEnvironmentChecks / six threads", whole, threads, whole / threads);
  }
  table.finish();
  benchmark::Shutdown();
  const std::string cleanup = "rm -rf '" + gRoot + "'";
  if (std::system(cleanup.c_str()) != 0) {
  }
  return 0;
}
