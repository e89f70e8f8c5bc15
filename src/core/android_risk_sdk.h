// AndroidRiskSdk: the SDK object bound to the Java host and the local store.
// "e30eee1" creates it, calls setUp and then initialize once.
#ifndef RISK_CORE_ANDROID_RISK_SDK_H_
#define RISK_CORE_ANDROID_RISK_SDK_H_

#include <functional>
#include <memory>
#include <string>

#include "base/host_bridge.h"
#include "core/risk_sdk.h"
#include "store/local_store.h"

namespace risk {

class AndroidRiskSdk : public RiskSdk {
 public:
  // host must outlive the object (the JNI bridge is process-wide).
  explicit AndroidRiskSdk(HostBridge& host);
  ~AndroidRiskSdk() override;

  RiskApp* createApp(const std::string& appKey) override;
  EventList* createEventList() override;
  void setUp() override;
  std::string loadValue(const std::string& key) override;
  void storeValue(const std::string& key, const std::string& value) override;
  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) override;

  // One-time initialisation of the process. captureContext captures the
  // application context (package name, APK path, data directory) and reports
  // whether that worked. Only the first call in the process can succeed; the
  // event sink is installed only when the once-only guard admits the call.
  bool initialize(const std::function<bool()>& captureContext);

  HostBridge& host() { return host_; }
  LocalStore& localStore() { return store_; }

 private:
  HostBridge& host_;
  LocalStore store_;
};

}  // namespace risk

#endif  // RISK_CORE_ANDROID_RISK_SDK_H_
