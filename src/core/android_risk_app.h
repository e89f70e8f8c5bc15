// AndroidRiskApp: an application context that reports events and situation
// replies to the Java host.
#ifndef RISK_CORE_ANDROID_RISK_APP_H_
#define RISK_CORE_ANDROID_RISK_APP_H_

#include <string>

#include "base/host_bridge.h"
#include "core/device_summary.h"
#include "core/risk_app.h"

namespace risk {

class AndroidRiskApp : public RiskApp {
 public:
  AndroidRiskApp(const std::string& appKey, RiskSdk* sdk, HostBridge& host);

  void sendSituationReport(std::unique_ptr<OptionMap> options) override;
  void handleSituationReply(const std::string& reply) override;
  void onEvent(int32_t type, int32_t code, const char* message) override;
  std::string hostText(const char* method) override;
  std::unique_ptr<HostScope> attachHost() override;
  // The device summary and the scene data, from the Java host, the system
  // properties and the SDK's event list.
  std::string deviceSummary(const TokenRecord& record) override;
  void buildSceneData(const std::string& extra, const OptionMap& options,
                      JsonValue& scene) override;

 private:
  DeviceSources deviceSources();

  HostBridge& host_;
};

}  // namespace risk

#endif  // RISK_CORE_ANDROID_RISK_APP_H_
