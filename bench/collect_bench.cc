// One whole collection run (the 41 built-in collectors of the Android SDK
// object, every identifier allowed, a host that answers every host method
// at once) against its floor: the two child processes the run starts,
// "service call iphonesubinfo 1" and "ip link", run alone the same way
// (started, read as the collectors read them, reaped). The ratio printed at
// the end is the run's time over the floor's; the target is at most 1.5.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/host_bridge.h"
#include "collect/collected_values.h"
#include "core/android_risk_sdk.h"
#include "core/risk_app.h"
#include "events/privacy_mask.h"
#include "platform/child_process.h"
#include "ratio_report.h"

namespace {

// A Java host that answers every text getter with a small JSON object and
// keeps the mirrors in memory.
class InstantHost : public risk::HostBridge {
 public:
  explicit InstantHost(std::string dataDir) : dataDir_(std::move(dataDir)) {}
  std::unique_ptr<risk::HostScope> attach() override { return std::make_unique<risk::HostScope>(); }
  std::unique_ptr<risk::HttpReply> post(const std::string&, const std::string&) override {
    return nullptr;
  }
  void notifyEvent(const std::string&, int32_t, int32_t, const std::string&) override {}
  void situationReply(const std::string&, const std::string&) override {}
  bool hostNumber(int32_t* out) override {
    *out = 1;
    return true;
  }
  bool hostString(const char* method, std::string* out) override {
    *out = std::string("{\"J_") + method + "\": \"value of " + method + "\"}";
    return true;
  }
  bool mirrorPut(int mirror, const std::string& key, const std::string& value) override {
    mirrors_[mirror % 3][key] = value;
    return true;
  }
  bool mirrorGet(int mirror, const std::string& key, std::string* value) override {
    auto& map = mirrors_[mirror % 3];
    auto found = map.find(key);
    if (found == map.end()) return false;
    *value = found->second;
    return true;
  }
  bool mirrorRemove(int mirror, const std::string& key) override {
    mirrors_[mirror % 3].erase(key);
    return true;
  }
  std::string packageName() override { return "com.example.bench"; }
  std::string apkPath() override { return "/data/app/com.example.bench/base.apk"; }
  std::string dataDir() override { return dataDir_; }

 private:
  std::string dataDir_;
  std::map<std::string, std::string> mirrors_[3];
};

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/risk_collect_bench_XXXXXX";
    dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    host = new InstantHost(dir);
    sdk = new risk::AndroidRiskSdk(*host);
    sdk->setUp();
    risk::setPrivacyMask(1 | 2 | 4 | 8 | 16 | 32 | 64);
  }
  std::string dir;
  InstantHost* host;
  risk::AndroidRiskSdk* sdk;
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void BM_CollectionRun(benchmark::State& state) {
  Fixture& f = fixture();
  risk::RiskApp& app = f.sdk->appFor("bench-key");
  size_t keys = 0;
  for (auto _ : state) {
    risk::CollectedData data;
    f.sdk->collect(app, {{"city", "Oslo"}}, data);
    keys = data.size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_CollectionRun)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two children as the collectors run them: ten lines of the telephony
// service; "ip link" up to the line after wlan0's (or its end), a 1 ms
// pause, the reaping.
void BM_ChildProcessFloor(benchmark::State& state) {
  static const char* const kService[] = {"service", "call", "iphonesubinfo", "1", nullptr};
  static const char* const kIpLink[] = {"ip", "link", nullptr};
  char line[1024];
  for (auto _ : state) {
    {
      risk::ChildProcess child;
      if (child.start(kService)) {
        for (int i = 0; i < 10 && child.readPiece(line, sizeof line) != 0; ++i) {
        }
        child.finish();
      }
    }
    {
      risk::ChildProcess child;
      if (child.start(kIpLink)) {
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
  }
}
BENCHMARK(BM_ChildProcessFloor)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (!risk::bench::initialize(argc, argv, {"--benchmark_repetitions=5"})) return 1;
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double run = reporter.medianSeconds("BM_CollectionRun/min_time:2.000/real_time");
  const double floor = reporter.medianSeconds("BM_ChildProcessFloor/min_time:2.000/real_time");
  if (run > 0 && floor > 0) {
    risk::bench::RatioTable table(
        "one collection run against its two child processes run alone (ms, medians)", "run ms",
        "floor ms");
    table.line("collection run", run * 1e3, floor * 1e3, run / floor,
               risk::bench::Target::atMost(1.5));
    table.finish();
  }
  benchmark::Shutdown();
  return 0;
}
