// AndroidRiskApp: an application context that reports events and situation
// replies to the Java host.
#ifndef RISK_CORE_ANDROID_RISK_APP_H_
#define RISK_CORE_ANDROID_RISK_APP_H_

#include <string>

#include "base/host_bridge.h"
#include "core/risk_app.h"

namespace risk {

class AndroidRiskApp : public RiskApp {
 public:
  AndroidRiskApp(const std::string& appKey, RiskSdk* sdk, HostBridge& host);

  void sendSituationReport(std::unique_ptr<OptionMap> options) override;
  void handleSituationReply(const std::string& reply) override;
  void onEvent(int32_t type, int32_t code, const char* message) override;
  std::unique_ptr<HostScope> attachHost() override;

 private:
  HostBridge& host_;
};

}  // namespace risk

#endif  // RISK_CORE_ANDROID_RISK_APP_H_
