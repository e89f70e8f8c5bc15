#include "core/risk_app.h"

#include "core/risk_sdk.h"
#include "core/situation.h"

namespace risk {

RiskApp::RiskApp(const std::string& key, RiskSdk* owner) : appKey(key), sdk(owner) {}

RiskApp::~RiskApp() = default;

void RiskApp::sendSituationReport(std::unique_ptr<OptionMap> options) {
  if (options) runSituationReport(*this, *options);
}

void RiskApp::handleSituationReply(const std::string&) {}

void RiskApp::onEvent(int32_t, int32_t, const char*) {}

std::string RiskApp::deviceSummary(const TokenRecord&) { return std::string(); }

void RiskApp::buildSceneData(const std::string&, const OptionMap&, JsonValue&) {}

std::unique_ptr<HostScope> RiskApp::attachHost() { return nullptr; }

std::string RiskApp::loadEntry(const std::string& name) { return sdk->loadValue(appKey + ":" + name); }

void RiskApp::saveEntry(const std::string& name, const std::string& value) {
  sdk->storeValue(appKey + ":" + name, value);
}

ClientInfo RiskApp::clientInfo() const {
  ClientInfo client;
  client.appKey = appKey;
  client.packageName = sdk->packageName;
  client.sdkVersion = sdk->sdkVersion;
  client.hostText = sdk->hostText;
  client.apiLevelText = sdk->apiLevelText;
  client.hostNumber = sdk->hostNumber;
  client.osType = sdk->osType;
  client.clientKind = sdk->clientKind;
  return client;
}

PostFn RiskApp::poster() const {
  RiskSdk* owner = sdk;
  return [owner](const std::string& url, const std::string& body) { return owner->post(url, body); };
}

void RiskApp::setOptions(const OptionMap& replacement) {
  MutexLock lock(optionsMutex);
  options = replacement;
}

OptionMap RiskApp::optionsSnapshot() {
  MutexLock lock(optionsMutex);
  return options;
}

}  // namespace risk
