// "e19e709" served from memory, called from Java, against the floor of a
// native on the same host class that does nothing but return a new string
// of the token's length. The benchmark starts a JVM in this process, loads
// the SDK library into it through System.loadLibrary (so JNI_OnLoad binds
// the natives as on a device), lets the SDK fetch one token through a canned
// reply of the host's post, and then times Java loops (bench/java/
// TokenBench.java) of either call. The ratio of the medians is printed at
// the end; the target is at most 2 times the floor.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_jvm.h"
#include "core/token.h"
#include "crypto/cipher_scheme.h"
#include "ratio_report.h"
#include "wire/risk_messages.pb-c.h"
#include "wire/zip_container.h"

namespace {

constexpr char kToken[] = "rt0123456789abcdef0123456789abcdef";
constexpr int kTokenLength = sizeof(kToken) - 1;
constexpr int kBatch = 1000;  // calls per benchmark iteration

JNIEnv* gEnv = nullptr;
jclass gBench = nullptr;
jmethodID gLoopToken = nullptr;
jmethodID gLoopNoop = nullptr;
jlong gHandle = 0;

jstring JNICALL benchNoop(JNIEnv* env, jclass, jlong, jstring, jobjectArray) {
  return env->NewStringUTF(kToken);
}

// The enciphered, zipped reply that hands out kToken to app key "bench-app".
std::string tokenReply() {
  Risk__TokenBody body;
  risk__token_body__init(&body);
  body.token = const_cast<char*>(kToken);
  std::string packedBody(risk__token_body__get_packed_size(&body), '\0');
  risk__token_body__pack(&body, reinterpret_cast<uint8_t*>(&packedBody[0]));
  Risk__ResponseEnvelope env;
  risk__response_envelope__init(&env);
  env.kind = RISK__MESSAGE_KIND__KIND_DEVICE_TOKEN;
  env.status = RISK__RESPONSE_STATUS__STATUS_OK;
  env.body.len = packedBody.size();
  env.body.data = reinterpret_cast<uint8_t*>(&packedBody[0]);
  std::string packed(risk__response_envelope__get_packed_size(&env), '\0');
  risk__response_envelope__pack(&env, reinterpret_cast<uint8_t*>(&packed[0]));
  return risk::LegacyScheme("bench-app").encrypt(risk::zipCompress(packed));
}

bool fail(const char* what) {
  std::fprintf(stderr, "token_bench: %s\n", what);
  if (gEnv != nullptr && gEnv->ExceptionCheck()) gEnv->ExceptionDescribe();
  return false;
}

bool startJvm() {
  JavaVM* vm = nullptr;
  std::string error;
  if (!risk::bench::createBenchJvm(
          RISK_BENCH_LIBJVM,
          {std::string("-Djava.class.path=") + RISK_BENCH_CLASSPATH,
           std::string("-Djava.library.path=") + RISK_BENCH_LIBRARY_PATH, "-Xss1m"},
          &vm, &gEnv, &error))
    return fail(error.c_str());

  jclass host = gEnv->FindClass("com/qz/mobile/risk/a/d");
  if (host == nullptr) return fail("no host class");
  JNINativeMethod noop = {
      const_cast<char*>("benchNoop"),
      const_cast<char*>("(JLjava/lang/String;[Ljava/lang/String;)Ljava/lang/String;"),
      reinterpret_cast<void*>(&benchNoop)};
  if (gEnv->RegisterNatives(host, &noop, 1) != JNI_OK) return fail("benchNoop not bound");

  gBench = gEnv->FindClass("TokenBench");
  if (gBench == nullptr) return fail("no TokenBench class");
  jmethodID setUp = gEnv->GetStaticMethodID(gBench, "setUp", "(Ljava/lang/String;[B)J");
  gLoopToken = gEnv->GetStaticMethodID(gBench, "loopToken", "(JII)I");
  gLoopNoop = gEnv->GetStaticMethodID(gBench, "loopNoop", "(JII)I");
  if (setUp == nullptr || gLoopToken == nullptr || gLoopNoop == nullptr)
    return fail("TokenBench methods");

  char pattern[] = "/tmp/risk_token_bench_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return fail("no scratch directory");
  const std::string reply = tokenReply();
  jbyteArray bytes = gEnv->NewByteArray(static_cast<jsize>(reply.size()));
  gEnv->SetByteArrayRegion(bytes, 0, static_cast<jsize>(reply.size()),
                           reinterpret_cast<const jbyte*>(reply.data()));
  gHandle = gEnv->CallStaticLongMethod(gBench, setUp, gEnv->NewStringUTF(dir), bytes);
  if (gEnv->ExceptionCheck() || gHandle == 0) return fail("the SDK did not get its token");
  return true;
}

void runLoop(benchmark::State& state, jmethodID loop) {
  for (auto _ : state) {
    const jint ok = gEnv->CallStaticIntMethod(gBench, loop, gHandle, kBatch, kTokenLength);
    if (ok != kBatch || gEnv->ExceptionCheck()) {
      state.SkipWithError("a call did not return the token");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_NoopNativeFloor(benchmark::State& state) { runLoop(state, gLoopNoop); }
void BM_TokenFromMemory(benchmark::State& state) { runLoop(state, gLoopToken); }

}  // namespace

int main(int argc, char** argv) {
  if (!risk::bench::initialize(
          argc, argv,
          {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  if (!startJvm()) return 1;
  // Let the JIT compile both loops before anything is timed.
  for (int i = 0; i < 50; ++i) {
    gEnv->CallStaticIntMethod(gBench, gLoopNoop, gHandle, kBatch, kTokenLength);
    gEnv->CallStaticIntMethod(gBench, gLoopToken, gHandle, kBatch, kTokenLength);
  }
  benchmark::RegisterBenchmark("BM_NoopNativeFloor", BM_NoopNativeFloor);
  benchmark::RegisterBenchmark("BM_TokenFromMemory", BM_TokenFromMemory);
  std::printf("each iteration: %d calls from a Java loop\n", kBatch);
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double floor = reporter.medianSeconds("BM_NoopNativeFloor");
  const double token = reporter.medianSeconds("BM_TokenFromMemory");
  if (floor > 0 && token > 0) {
    risk::bench::RatioTable table(
        "e19e709 served from memory against a no-op native returning a string"
        " (ns per call from Java, median of " +
            std::to_string(reporter.count("BM_TokenFromMemory")) + " run(s))",
        "ns", "floor ns");
    table.line("BM_TokenFromMemory", token / kBatch * 1e9, floor / kBatch * 1e9, token / floor,
               risk::bench::Target::atMost(2.0));
    table.finish();
  }
  benchmark::Shutdown();
  return 0;
}
