// The outgoing path of a server exchange (sign, zip, encipher) of a
// realistic 32 KiB token request, for both cipher schemes, against its floor:
// zlib's raw deflate of the same body at level 5 alone, measured in the same
// run. Prints each path's ratio to the floor (target: at most 1.3).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "crypto/cipher_scheme.h"
#include "ratio_report.h"
#include "wire/token_request.h"
#include "wire/zip_container.h"

namespace {

// One generated request body, held in a process-wide fixture, feeds the benchmarks here, so their
// times can be divided by one another. The fixture fills a data map with seeded pseudo-random
// values, packs it into the body and creates both cipher schemes. Two benchmarks time signing,
// zipping and enciphering together, while others time those steps singly. main() builds the
// fixture before the runs start, then divides the median time of each whole path by that of the
// deflate floor.
constexpr size_t kBodyTarget = 32u << 10;
const char kAppKey[] = "bench-app-key-0123456789";

// Collected-data-like values: properties, digests, identifiers, paths,
// numbers, and lists of package names, in the proportions a device yields.
std::string makeValue(std::mt19937& rng, unsigned kind) {
  // The draws below use rng() % 12, so the divisor has to match the number of entries. "vendor"
  // stands here twice and is drawn twice as often as the other words.
  static const char* const kWords[] = {"qcom",  "android", "system", "vendor", "product", "build",
                                       "arm64", "release", "vendor", "device", "user",    "keys"};
  static const char kHex[] = "0123456789abcdef";
  std::string v;
  switch (kind % 6) {
    case 0:  // a digest
      for (int i = 0; i < 32; ++i) v.push_back(kHex[rng() % 16]);
      break;
    case 1:  // a number or time
      // The sum stays between 1690000000000 and 1690099999999, so the text is 13 digits long.
      v = std::to_string(1690000000000ull + rng() % 100000000ull);
      break;
    case 2:  // a property-like text
      v = std::string(kWords[rng() % 12]) + "/" + kWords[rng() % 12] + "_" + kWords[rng() % 12] +
          ":" + std::to_string(rng() % 14) + "/" + std::to_string(rng() % 100000);
      break;
    case 3:  // a path
      v = std::string("/system/lib64/lib") + kWords[rng() % 12] + std::to_string(rng() % 50) +
          ".so";
      break;
    case 4:  // a flag
      v = rng() % 2 ? "true" : "0";
      break;
    default:  // a list of package names
      // n is drawn once, before the first pass, and gives 3 to 8 names. Each name ends in a comma,
      // the last one too.
      for (int i = 0, n = 3 + rng() % 6; i < n; ++i) {
        v += std::string("com.") + kWords[rng() % 12] + "." + kWords[rng() % 12] + ",";
      }
  }
  return v;
}

// The input shared by the benchmarks, which only read it once it is built.
struct Fixture {
  Fixture() : app(sdk.appFor(kAppKey)) {
    risk::ClientInfo values;
    values.sdkVersion = "v7_3_14r_df6398ec";
    values.packageName = "com.example.bench";
    values.hostText = "bench-host";
    values.apiLevelText = "33";
    values.clientKind = 1;
    sdk.setClientValues(values);
    // The fixed seed repeats the same sequence of draws in every process, so separate runs work on
    // comparable bodies.
    std::mt19937 rng(2024);
    risk::CollectedData data;
    // The size is known only after packing, so the body is rebuilt at every 32nd entry and the
    // loop can stop only there. The target is thus a lower bound: if 64 entries packed to 32000
    // bytes, the loop would go on to 96.
    for (unsigned k = 1; body.size() < kBodyTarget; ++k) {
      data["K" + std::to_string(k)] = makeValue(rng, rng());
      if (k % 32 == 0) body = risk::buildTokenRequest(app.clientInfo(), data);
    }
    body = risk::buildTokenRequest(app.clientInfo(), data);
    OptionMap gmOptions{{"KEY_MANAGER_ALGORITHM", "gm"}};
    legacy = risk::createCipherScheme(OptionMap(), kAppKey);
    gm = risk::createCipherScheme(gmOptions, kAppKey);
  }
  using OptionMap = risk::OptionMap;

  // Must stay declared ahead of app: members are initialized in declaration order, and app is
  // bound to what sdk.appFor() returns.
  risk::RiskSdk sdk;
  risk::RiskApp& app;
  std::string body;
  std::unique_ptr<risk::CipherScheme> legacy;
  std::unique_ptr<risk::CipherScheme> gm;
};

// Built on the first call and never deleted, so no destructor runs at exit. The benchmarks call it
// outside their timed loops.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_DeflateFloor(benchmark::State& state) {
  const std::string& body = fixture().body;
  // Sized by zlib's worst-case bound, so that one deflate() call with Z_FINISH can write the whole
  // stream. Allocated once, outside the timing.
  std::vector<unsigned char> out(compressBound(static_cast<uLong>(body.size())));
  for (auto _ : state) {
    // Zeroing leaves the allocator hooks null, which makes zlib use its own. Setting up and
    // freeing the stream happen inside the loop and count towards the floor.
    z_stream s{};
    // Negative window bits select raw deflate, without the zlib header and checksum.
    deflateInit2(&s, 5, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    s.avail_in = static_cast<uInt>(body.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    benchmark::DoNotOptimize(s.total_out);
    deflateEnd(&s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void outgoing(benchmark::State& state, const risk::CipherScheme& scheme) {
  const std::string& body = fixture().body;
  for (auto _ : state) {
    // The signature covers the plain body, whereas the cipher gets the zipped one.
    std::string signature = scheme.sign(body);
    std::string payload = scheme.encrypt(risk::zipCompress(body));
    benchmark::DoNotOptimize(signature.data());
    benchmark::DoNotOptimize(payload.data());
  }
  // Counts the bytes before compression, as the floor does, so the two throughputs compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_OutgoingLegacy(benchmark::State& state) { outgoing(state, *fixture().legacy); }
void BM_OutgoingGuoMi(benchmark::State& state) { outgoing(state, *fixture().gm); }

// The parts of the path, to see where its time goes.
void BM_ZipCompress(benchmark::State& state) {
  const std::string& body = fixture().body;
  for (auto _ : state) benchmark::DoNotOptimize(risk::zipCompress(body).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void sign(benchmark::State& state, const risk::CipherScheme& scheme) {
  const std::string& body = fixture().body;
  for (auto _ : state) benchmark::DoNotOptimize(scheme.sign(body).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
void BM_SignLegacy(benchmark::State& state) { sign(state, *fixture().legacy); }
void BM_SignGuoMi(benchmark::State& state) { sign(state, *fixture().gm); }

void encrypt(benchmark::State& state, const risk::CipherScheme& scheme) {
  // Zipped once, ahead of the loop, so that only the cipher is timed.
  const std::string archive = risk::zipCompress(fixture().body);
  for (auto _ : state) benchmark::DoNotOptimize(scheme.encrypt(archive).data());
  // Counts archive bytes, so this throughput is per compressed byte and does not compare with
  // those counted on the body.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
}
void BM_EncryptArchiveLegacy(benchmark::State& state) { encrypt(state, *fixture().legacy); }
void BM_EncryptArchiveGuoMi(benchmark::State& state) { encrypt(state, *fixture().gm); }

BENCHMARK(BM_DeflateFloor);
BENCHMARK(BM_OutgoingLegacy);
BENCHMARK(BM_OutgoingGuoMi);
BENCHMARK(BM_ZipCompress);
BENCHMARK(BM_SignLegacy);
BENCHMARK(BM_SignGuoMi);
BENCHMARK(BM_EncryptArchiveLegacy);
BENCHMARK(BM_EncryptArchiveGuoMi);

}  // namespace

int main(int argc, char** argv) {
  // Repetitions in random order by default, so that the ratios compare
  // medians taken under the same conditions.
  if (!risk::bench::initialize(
          argc, argv,
          {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  // The first use of the fixture, which keeps its construction out of the timed runs.
  std::printf("body: %zu bytes packed RequestEnvelope, archive %zu bytes\n", fixture().body.size(),
              risk::zipCompress(fixture().body).size());
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const char* floorName = "BM_DeflateFloor";
  const double floor = reporter.medianSeconds(floorName);
  // The median is 0 when the floor did not run, for instance when a filter on the command line
  // left it out. There is then nothing to divide by and no table is printed.
  if (floor > 0) {
    risk::bench::RatioTable table(std::string("outgoing path against ") + floorName +
                                      " (real time per iteration, median of " +
                                      std::to_string(reporter.count(floorName)) + " run(s))",
                                  "us", "floor us");
    for (const char* name : {"BM_OutgoingLegacy", "BM_OutgoingGuoMi"}) {
      const double t = reporter.medianSeconds(name);
      if (t <= 0) continue;
      // An iteration handles one body, so the medians need only scaling from seconds to
      // microseconds. With 0.0012 s against 0.001 s the line shows 1200.0, 1000.0 and 1.2, which
      // meets the bound.
      table.line(name, t * 1e6, floor * 1e6, t / floor, risk::bench::Target::atMost(1.3));
    }
    // The returned count of misses is dropped: a missed target shows in the table but leaves the
    // exit status at 0.
    table.finish();
  }
  benchmark::Shutdown();
  return 0;
}
