// AndroidRiskSdk: the SDK object bound to the Java host and the local store.
// "e30eee1" makes it through create(), which builds, sets up and initialises
// the one object of the process.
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
  // The collection run with the calling thread attached to the Java VM once
  // for all of its host calls.
  void collect(RiskApp& app, const OptionMap& options, CollectedData& data) override;
  std::string loadValue(const std::string& key) override;
  void storeValue(const std::string& key, const std::string& value) override;
  // Every write goes through storeValue.
  bool countsStoreWrites() const override { return true; }
  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) override;

  // The one SDK object of the process, built, set up and initialised; null
  // when the process already has one (or tried to make one) or this
  // initialisation failed. The once-only guard is asked before anything is
  // built, so a refused call allocates nothing. An object whose admitted
  // initialisation failed is kept alive for good: the event sink may
  // already point at it.
  static AndroidRiskSdk* create(HostBridge& host, const std::function<bool()>& captureContext);

  // One-time initialisation of the process. captureContext captures the
  // application context (package name, APK path, data directory) and reports
  // whether that worked. Only the first call in the process can succeed; the
  // event sink is installed only when the once-only guard admits the call.
  bool initialize(const std::function<bool()>& captureContext);

  HostBridge& host() { return host_; }
  LocalStore& localStore() { return store_; }

 private:
  // Takes the once-only guard; false (and the failure logged) when an
  // earlier call took it.
  static bool claimInitialization();
  // The initialisation proper, after the guard admitted this call.
  bool initializeAdmitted(const std::function<bool()>& captureContext);

  HostBridge& host_;
  LocalStore store_;
};

}  // namespace risk

#endif  // RISK_CORE_ANDROID_RISK_SDK_H_
