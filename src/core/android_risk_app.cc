#include "core/android_risk_app.h"

namespace risk {

AndroidRiskApp::AndroidRiskApp(const std::string& appKey, RiskSdk* sdk, HostBridge& host)
    : RiskApp(appKey, sdk), host_(host) {}

void AndroidRiskApp::sendSituationReport(std::unique_ptr<OptionMap> options) {
  // One attachment for the many host calls of a report.
  std::unique_ptr<HostScope> scope = host_.attach();
  RiskApp::sendSituationReport(std::move(options));
}

void AndroidRiskApp::handleSituationReply(const std::string& reply) {
  host_.situationReply(appKey, reply);
}

std::unique_ptr<HostScope> AndroidRiskApp::attachHost() { return host_.attach(); }

void AndroidRiskApp::onEvent(int32_t type, int32_t code, const char* message) {
  host_.notifyEvent(appKey, type, code, message ? std::string(message) : std::string());
}

}  // namespace risk
