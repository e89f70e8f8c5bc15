#include "core/risk_app.h"

#include "core/risk_sdk.h"
#include "core/situation.h"
#include "events/android_event_list.h"

namespace risk {

RiskApp::RiskApp(const std::string& key, RiskSdk* owner) : appKey_(key), sdk_(owner) {}

RiskApp::~RiskApp() = default;

void RiskApp::sendSituationReport(std::unique_ptr<OptionMap> options) {
  // A null map means no report at all, which is why reportingThreadMain replaces null with an
  // empty map before it calls this.
  if (options) runSituationReport(*this, *options);
}

void RiskApp::handleSituationReply(const std::string&) {}

void RiskApp::onEvent(int32_t, int32_t, const char*) {}

std::string RiskApp::deviceSummary(const TokenRecord&) { return std::string(); }

void RiskApp::buildSceneData(const std::string&, const OptionMap&, JsonValue&) {}

std::unique_ptr<HostScope> RiskApp::attachHost() { return nullptr; }

std::string RiskApp::loadEntry(const std::string& name) {
  // The prefix keeps the apps apart in the one store: "Scene" of app "a1" is kept as "a1:Scene".
  // loadDeviceValue passes its name bare, so those values do not depend on the app.
  return sdk_->loadValue(appKey_ + ":" + name);
}

void RiskApp::saveEntry(const std::string& name, const std::string& value) {
  sdk_->storeValue(appKey_ + ":" + name, value);
}

std::string RiskApp::loadDeviceValue(const std::string& name) { return sdk_->readValue(name); }

void RiskApp::saveDeviceValue(const std::string& name, const std::string& value) {
  sdk_->writeValue(name, value);
}

std::string RiskApp::hostText(const char*) { return std::string(); }

std::string RiskApp::sdkVersionText() { return sdk_->clientValues().sdkVersion; }

namespace {

// The derived values live in the Android event list only.
AndroidEventList* derivedValues(RiskSdk* sdk) {
  // The cast gives null both for a list of another type and before setUp has made one; the callers
  // then answer with empty text, false or no merge.
  return dynamic_cast<AndroidEventList*>(sdk->eventList());
}

}  // namespace

std::string RiskApp::eventsJson() {
  EventList* list = sdk_->eventList();
  return list != nullptr ? list->eventsJson() : std::string();
}

void RiskApp::mergeEventValues(CollectedData& data) {
  if (AndroidEventList* list = derivedValues(sdk_)) list->mergeDerivedInto(data);
}

std::string RiskApp::detectedNamesJoined() {
  AndroidEventList* list = derivedValues(sdk_);
  return list != nullptr ? list->detectedNamesJoined() : std::string();
}

std::string RiskApp::k3211Text() {
  AndroidEventList* list = derivedValues(sdk_);
  return list != nullptr ? list->k3211Text() : std::string();
}

bool RiskApp::k142Flag() {
  AndroidEventList* list = derivedValues(sdk_);
  return list != nullptr && list->k142Flag();
}

ClientInfo RiskApp::clientInfo() const {
  ClientInfo client = sdk_->clientValues();
  client.appKey = appKey_;
  return client;
}

PostFn RiskApp::poster() const {
  // Captures the SDK pointer rather than this app, so the callback depends only on the SDK object
  // staying alive.
  RiskSdk* owner = sdk_;
  return
      [owner](const std::string& url, const std::string& body) { return owner->post(url, body); };
}

void RiskApp::setOptions(const OptionMap& replacement) {
  MutexLock lock(optionsMutex);
  options = replacement;
  const auto clear = options.find("PRIVATE_CLEAR_TOKEN");
  clearTokenOption.store(clear != options.end() && !clear->second.empty(),
                         std::memory_order_release);
}

OptionMap RiskApp::optionsSnapshot() {
  MutexLock lock(optionsMutex);
  return options;
}

}  // namespace risk
