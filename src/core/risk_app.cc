#include "core/risk_app.h"

#include "core/risk_sdk.h"
#include "events/android_event_list.h"

namespace risk {

RiskApp::RiskApp(const std::string& key, RiskSdk* owner) : appKey(key), sdk(owner) {}

RiskApp::~RiskApp() = default;

void RiskApp::sendSituationReport(std::unique_ptr<OptionMap>) {}

void RiskApp::handleSituationReply(const std::string&) {}

void RiskApp::onEvent(int32_t, int32_t, const char*) {}

std::string RiskApp::deviceSummary(const TokenRecord&) { return std::string(); }

void RiskApp::buildSceneData(const std::string&, const OptionMap&, JsonValue&) {}

std::string RiskApp::loadEntry(const std::string& name) { return sdk->loadValue(appKey + ":" + name); }

void RiskApp::saveEntry(const std::string& name, const std::string& value) {
  sdk->storeValue(appKey + ":" + name, value);
}

std::string RiskApp::loadDeviceValue(const std::string& name) { return sdk->readValue(name); }

void RiskApp::saveDeviceValue(const std::string& name, const std::string& value) {
  sdk->writeValue(name, value);
}

std::string RiskApp::hostText(const char*) { return std::string(); }

std::string RiskApp::sdkVersionText() { return sdk->sdkVersion; }

namespace {

// The derived values live in the Android event list only.
AndroidEventList* derivedValues(RiskSdk* sdk) { return dynamic_cast<AndroidEventList*>(sdk->eventList()); }

}  // namespace

std::string RiskApp::eventsJson() {
  EventList* list = sdk->eventList();
  return list != nullptr ? list->eventsJson() : std::string();
}

void RiskApp::mergeEventValues(CollectedData& data) {
  if (AndroidEventList* list = derivedValues(sdk)) list->mergeDerivedInto(data);
}

std::string RiskApp::detectedNamesJoined() {
  AndroidEventList* list = derivedValues(sdk);
  return list != nullptr ? list->detectedNamesJoined() : std::string();
}

std::string RiskApp::k3211Text() {
  AndroidEventList* list = derivedValues(sdk);
  return list != nullptr ? list->k3211Text() : std::string();
}

bool RiskApp::k142Flag() {
  AndroidEventList* list = derivedValues(sdk);
  return list != nullptr && list->k142Flag();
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
