// One whole collection run inside a JVM against its floor: the run's two
// child processes ("service call iphonesubinfo 1" and "ip link") run alone
// the same way. The benchmark starts a JVM in this process and binds two
// natives of its own to bench/java/CollectBench.java: one runs a collection
// run of an Android SDK object whose host is the JNI host bridge over the
// test host class (every host method answers at once, from Java), with
// every identifier allowed and the system properties of the x86 phone
// fixture (unless RISK_SYSTEM_PROPERTIES names others); the other starts, reads and reaps the two
// children exactly as the collectors do. Java loops call either native; the
// ratio of the medians is printed at the end, the target is at most 1.5.
//
// The natives run the library's own code (the subsystem archives the shared
// object is made of) in this binary; the product's shared object is not
// loaded and gains no native.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_jvm.h"
#include "collect/collected_values.h"
#include "core/android_risk_sdk.h"
#include "core/risk_app.h"
#include "events/privacy_mask.h"
#include "jni/app_context.h"
#include "jni/java_host.h"
#include "jni/jvm.h"
#include "platform/child_process.h"
#include "ratio_report.h"

namespace {

constexpr uint64_t kAllowAll = 1 | 2 | 4 | 8 | 16 | 32 | 64;

JNIEnv* gEnv = nullptr;
jclass gBench = nullptr;
jmethodID gLoopCollect = nullptr;
jmethodID gLoopChildren = nullptr;
risk::AndroidRiskSdk* gSdk = nullptr;
risk::RiskApp* gApp = nullptr;

jint JNICALL collectOnce(JNIEnv*, jclass) {
  risk::CollectedData data;
  gSdk->collect(*gApp, {{"city", "Oslo"}}, data);
  return static_cast<jint>(data.size());
}

// As the collectors run them: ten lines of the telephony service; "ip link"
// up to the line after wlan0's (or its end), a 1 ms pause, the reaping.
jint JNICALL childProcessesOnce(JNIEnv*, jclass) {
  static const char* const kService[] = {"service", "call", "iphonesubinfo", "1", nullptr};
  static const char* const kIpLink[] = {"ip", "link", nullptr};
  char line[1024];
  jint started = 0;
  {
    risk::ChildProcess child;
    if (child.start(kService)) {
      ++started;
      for (int i = 0; i < 10 && child.readPiece(line, sizeof line) != 0; ++i) {
      }
      child.finish();
    }
  }
  {
    risk::ChildProcess child;
    if (child.start(kIpLink)) {
      ++started;
      while (child.readPiece(line, sizeof line) != 0) {
        if (std::strstr(line, "wlan0") != nullptr) {
          child.readPiece(line, sizeof line);
          break;
        }
      }
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
      child.finish();
    }
  }
  return started;
}

bool fail(const char* what) {
  std::fprintf(stderr, "jvm_collect_bench: %s\n", what);
  if (gEnv != nullptr && gEnv->ExceptionCheck()) gEnv->ExceptionDescribe();
  return false;
}

bool startJvm() {
  JavaVM* vm = nullptr;
  std::string error;
  if (!risk::bench::createBenchJvm(
          RISK_BENCH_LIBJVM, {std::string("-Djava.class.path=") + RISK_BENCH_CLASSPATH, "-Xss1m"},
          &vm, &gEnv, &error))
    return fail(error.c_str());
  risk::setJavaVm(vm);

  jclass host = gEnv->FindClass(risk::kHostClassName);
  if (host == nullptr) return fail("no host class");
  risk::setHostClass(static_cast<jclass>(gEnv->NewGlobalRef(host)));

  gBench = gEnv->FindClass("CollectBench");
  if (gBench == nullptr) return fail("no CollectBench class");
  JNINativeMethod natives[] = {
      {const_cast<char*>("collectOnce"), const_cast<char*>("()I"),
       reinterpret_cast<void*>(&collectOnce)},
      {const_cast<char*>("childProcessesOnce"), const_cast<char*>("()I"),
       reinterpret_cast<void*>(&childProcessesOnce)},
  };
  if (gEnv->RegisterNatives(gBench, natives, 2) != JNI_OK) return fail("natives not bound");
  jmethodID application = gEnv->GetStaticMethodID(gBench, "application",
                                                  "(Ljava/lang/String;)Landroid/app/Application;");
  gLoopCollect = gEnv->GetStaticMethodID(gBench, "loopCollect", "(I)I");
  gLoopChildren = gEnv->GetStaticMethodID(gBench, "loopChildProcesses", "(I)I");
  if (application == nullptr || gLoopCollect == nullptr || gLoopChildren == nullptr) {
    return fail("CollectBench methods");
  }

  char pattern[] = "/tmp/risk_jvm_collect_bench_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return fail("no scratch directory");
  jobject app = gEnv->CallStaticObjectMethod(gBench, application, gEnv->NewStringUTF(dir));
  if (gEnv->ExceptionCheck() || app == nullptr || !risk::captureAppContext(gEnv, app)) {
    return fail("no application context");
  }
  gSdk = new risk::AndroidRiskSdk(risk::jniHostBridge());
  gSdk->setUp();
  gApp = &gSdk->appFor("bench-key");
  risk::setPrivacyMask(kAllowAll);
  return true;
}

int callLoop(jmethodID loop) {
  const jint result = gEnv->CallStaticIntMethod(gBench, loop, 1);
  return gEnv->ExceptionCheck() ? -1 : result;
}

void BM_CollectionRunInJvm(benchmark::State& state) {
  int keys = 0;
  for (auto _ : state) {
    keys = callLoop(gLoopCollect);
    if (keys <= 0) {
      state.SkipWithError("the collection run failed");
      break;
    }
  }
  state.counters["keys"] = keys;
}

void BM_ChildProcessFloorInJvm(benchmark::State& state) {
  for (auto _ : state) {
    if (callLoop(gLoopChildren) < 0) {
      state.SkipWithError("the child processes failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!risk::bench::initialize(
          argc, argv,
          {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  setenv("RISK_SYSTEM_PROPERTIES", RISK_BENCH_PROPERTIES, 0);
  if (!startJvm()) return 1;
  // Method lookups, the once-values, the device UUID and the JIT settle
  // before anything is timed.
  int keys = 0;
  for (int i = 0; i < 5; ++i) {
    keys = callLoop(gLoopCollect);
    callLoop(gLoopChildren);
  }
  jmethodID takeHostCalls = gEnv->GetStaticMethodID(gBench, "takeHostCalls", "()I");
  const int hostCalls =
      takeHostCalls != nullptr ? gEnv->CallStaticIntMethod(gBench, takeHostCalls) : 0;
  if (keys <= 0 || hostCalls <= 0) {
    fail("the warm-up runs wrote no key or made no host call");
    return 1;
  }
  std::printf("a collection run writes %d keys; 5 warm-up runs made %d host calls\n", keys,
              hostCalls);
  benchmark::RegisterBenchmark("BM_CollectionRunInJvm", BM_CollectionRunInJvm)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ChildProcessFloorInJvm", BM_ChildProcessFloorInJvm)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double run = reporter.medianSeconds("BM_CollectionRunInJvm/real_time");
  const double floor = reporter.medianSeconds("BM_ChildProcessFloorInJvm/real_time");
  if (run > 0 && floor > 0) {
    risk::bench::RatioTable table(
        "one collection run inside the JVM against its two child processes run alone"
        " from the JVM (ms, median of " +
            std::to_string(reporter.count("BM_CollectionRunInJvm/real_time")) + " run(s))",
        "run ms", "floor ms");
    table.line("collection run in the JVM", run * 1e3, floor * 1e3, run / floor,
               risk::bench::Target::atMost(1.5));
    table.finish();
  }
  benchmark::Shutdown();
  return 0;
}
