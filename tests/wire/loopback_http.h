// Test-only plumbing for exchanges with the reference risk server:
// - httpRequest: one plain HTTP/1.1 request over a loopback socket;
// - LoopbackHostBridge: the fake host bridge with a post() that is such a
//   request;
// - LoopbackSdk: a RiskSdk whose post goes through a LoopbackHostBridge.
// Only loopback addresses are accepted. Thread-safe: one mutex guards the
// bridge's recorded calls and switches.
#ifndef RISK_TESTS_WIRE_LOOPBACK_HTTP_H_
#define RISK_TESTS_WIRE_LOOPBACK_HTTP_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/host_bridge.h"
#include "core/risk_sdk.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace test {

// "http://127.0.0.1:PORT/path?query" (or "localhost"). Null when the address
// is not a loopback HTTP address, the connection fails, or the server closes
// without a status line.
std::unique_ptr<HttpReply> httpRequest(const std::string& method, const std::string& url,
                                       const std::string& body);

class LoopbackHostBridge : public FakeHostBridge {
 public:
  // While set, post() returns null without sending anything.
  void setNoReply(bool on);
  std::vector<std::string> postedUrls() const;

  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) override;

 private:
  mutable std::mutex mutex_;
  bool noReply_ = false;           // guarded by mutex_
  std::vector<std::string> urls_;  // guarded by mutex_
};

class LoopbackSdk : public RiskSdk {
 public:
  explicit LoopbackSdk(HostBridge& host) : host_(host) {}
  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) override {
    return host_.post(url, body);
  }

 private:
  HostBridge& host_;
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_WIRE_LOOPBACK_HTTP_H_
