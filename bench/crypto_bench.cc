// Throughput of the cryptographic primitives against OpenSSL 3's EVP
// interface on 16 KiB and 1 MiB inputs. Both sides do the work of one call of
// our functions: key set-up, padding and a freshly allocated output.
//
// The machine this runs on is shared and its clock rate drifts, so each
// benchmark measures a pair: every iteration runs our function and OpenSSL's
// back to back (alternating which goes first) and times both, and the ratio
// comes from the same moments for both sides. Each pair is repeated in random
// order among the others; the shared ratio reporter collects the medians and
// the program ends with a table of ratios (our throughput / OpenSSL's) beside
// their targets. XXTEA has no peer and is measured alone.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/block_cipher.h"
#include "crypto/digest.h"
#include "crypto/stream_ciphers.h"
#include "ratio_report.h"

namespace {

const size_t kSizes[] = {16 * 1024, 1024 * 1024};

std::string input(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 0x12345678;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

const uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                          0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                          0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// The OpenSSL side of a pair. Algorithm and context are fetched once, as a
// long-lived caller would; each run does what one call of ours does.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual bool ok() const = 0;
  virtual void run(const std::string& data) = 0;
};

class CipherPeer : public Peer {
 public:
  CipherPeer(const char* name, int keyLength)
      : cipher_(EVP_CIPHER_fetch(nullptr, name, nullptr)), ctx_(EVP_CIPHER_CTX_new()) {
    ok_ = cipher_ != nullptr && ctx_ != nullptr && EVP_CIPHER_get_key_length(cipher_) == keyLength;
  }
  ~CipherPeer() override {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  bool ok() const override { return ok_; }
  void run(const std::string& data) override {
    std::string out(data.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex2(ctx_, cipher_, kKey, nullptr, nullptr);
    EVP_EncryptUpdate(ctx_, reinterpret_cast<unsigned char*>(&out[0]), &n1,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx_, reinterpret_cast<unsigned char*>(&out[n1]), &n2);
    out.resize(static_cast<size_t>(n1 + n2));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }

 private:
  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* ctx_;
  bool ok_ = false;
};

class DigestPeer : public Peer {
 public:
  explicit DigestPeer(const char* name)
      : md_(EVP_MD_fetch(nullptr, name, nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~DigestPeer() override {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  bool ok() const override { return md_ != nullptr && ctx_ != nullptr; }
  void run(const std::string& data) override {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex2(ctx_, md_, nullptr);
    EVP_DigestUpdate(ctx_, data.data(), data.size());
    EVP_DigestFinal_ex(ctx_, digest, &length);
    std::string out(reinterpret_cast<char*>(digest), length);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

struct Primitive {
  const char* name;
  std::function<std::string(const std::string&)> ours;
  std::function<std::unique_ptr<Peer>()> peer;  // empty: measured alone
  double target;                                // 0: no target
};

std::vector<Primitive> primitives() {
  return {
      {"SM4-ECB",
       [](const std::string& d) { return risk::SM4_ECB_Encrypt_pkcs7padding(kKey, 16, d); },
       [] { return std::make_unique<CipherPeer>("SM4-ECB", 16); }, 1.0},
      {"SM3", [](const std::string& d) { return risk::sm3Raw(d); },
       [] { return std::make_unique<DigestPeer>("SM3"); }, 1.0},
      {"MD5", [](const std::string& d) { return risk::md5Raw(d); },
       [] { return std::make_unique<DigestPeer>("MD5"); }, 0.9},
      {"AES-256-ECB",
       [](const std::string& d) { return risk::AES_ECB_Encrypt_pkcs7padding(kKey, 32, d); },
       [] { return std::make_unique<CipherPeer>("AES-256-ECB", 32); }, 0.5},
      {"SHA-1", [](const std::string& d) { return risk::sha1Raw(d); },
       [] { return std::make_unique<DigestPeer>("SHA1"); }, 0.0},
      {"XXTEA", [](const std::string& d) { return risk::xxteaEncrypt(d, "06c38993d83d32e7"); },
       nullptr, 0.0},
  };
}

using Clock = std::chrono::steady_clock;

void runPair(benchmark::State& state, const Primitive& p) {
  const std::string data = input(static_cast<size_t>(state.range(0)));
  std::unique_ptr<Peer> peer = p.peer ? p.peer() : nullptr;
  if (peer && !peer->ok()) {
    state.SkipWithError("OpenSSL algorithm not available");
    return;
  }
  auto runOurs = [&] {
    std::string out = p.ours(data);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  };
  Clock::duration oursTime{}, peerTime{};
  bool oursFirst = true;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    if (oursFirst || !peer) {
      runOurs();
    } else {
      peer->run(data);
    }
    const Clock::time_point t1 = Clock::now();
    if (peer) {
      if (oursFirst) {
        peer->run(data);
      } else {
        runOurs();
      }
    }
    const Clock::time_point t2 = Clock::now();
    oursTime += oursFirst || !peer ? t1 - t0 : t2 - t1;
    peerTime += oursFirst || !peer ? t2 - t1 : t1 - t0;
    oursFirst = !oursFirst;
  }
  const double bytes =
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  const double oursSeconds = std::chrono::duration<double>(oursTime).count();
  state.counters["ours_MB/s"] = bytes / oursSeconds / 1e6;
  if (peer) {
    const double peerSeconds = std::chrono::duration<double>(peerTime).count();
    state.counters["openssl_MB/s"] = bytes / peerSeconds / 1e6;
    state.counters["ratio"] = peerSeconds / oursSeconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults: five repetitions in random order, compared by their medians.
  if (!risk::bench::initialize(argc, argv,
                               {"--benchmark_repetitions=5", "--benchmark_min_time=0.3",
                                "--benchmark_enable_random_interleaving=true",
                                "--benchmark_display_aggregates_only=true"})) {
    return 1;
  }

  const std::vector<Primitive> list = primitives();
  for (const Primitive& p : list) {
    for (size_t size : kSizes) {
      benchmark::RegisterBenchmark(p.name, [&p](benchmark::State& s) { runPair(s, p); })
          ->Arg(static_cast<int64_t>(size))
          ->Unit(benchmark::kMicrosecond);
    }
  }
  risk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  risk::bench::RatioTable table(std::string("Ours against OpenSSL ") +
                                    OpenSSL_version(OPENSSL_VERSION) +
                                    " (medians; MB = 10^6 bytes)",
                                "ours MB/s", "OpenSSL MB/s");
  for (const Primitive& p : list) {
    for (size_t size : kSizes) {
      const std::string name = std::string(p.name) + "/" + std::to_string(size);
      const double ours = reporter.counter(name, "ours_MB/s");
      if (ours == 0.0) continue;  // filtered out or failed
      const std::string label = std::string(p.name) + (size >= 1024 * 1024 ? " 1 MiB" : " 16 KiB");
      const double peer = reporter.counter(name, "openssl_MB/s");
      if (peer == 0.0) {
        table.alone(label, ours);
        continue;
      }
      const risk::bench::Target target =
          p.target > 0.0 ? risk::bench::Target::atLeast(p.target) : risk::bench::Target::none();
      table.line(label, ours, peer, reporter.counter(name, "ratio"), target);
    }
  }
  table.finish();
  benchmark::Shutdown();
  return 0;
}
