/*
 * Ties one application context to the Java host. Replies and events go out through the HostBridge,
 * while the device summary and scene data are built from a bundle of callbacks made by
 * deviceSources. Methods that make many host calls hold an attach scope until they return.
 */
#include "core/android_risk_app.h"

#include <cstdlib>
#include <memory>

#include "checks/on_request_checks.h"
#include "collect/collected_values.h"
#include "core/risk_sdk.h"
#include "events/android_event_list.h"
#include "platform/properties.h"

namespace risk {

namespace {

// getProperty hands over a buffer that must be freed, which the unique_ptr does on return. An
// absent property reads as empty text.
std::string propertyText(const char* name) {
  std::unique_ptr<char, decltype(&std::free)> value(getProperty(name), &std::free);
  return value ? std::string(value.get()) : std::string();
}

}  // namespace

AndroidRiskApp::AndroidRiskApp(const std::string& appKey, RiskSdk* sdk, HostBridge& host)
    : RiskApp(appKey, sdk), host_(host) {}

void AndroidRiskApp::sendSituationReport(std::unique_ptr<OptionMap> options) {
  // One attachment for the many host calls of a report.
  std::unique_ptr<HostScope> scope = host_.attach();
  RiskApp::sendSituationReport(std::move(options));
}

void AndroidRiskApp::handleSituationReply(const std::string& reply) {
  host_.situationReply(appKey(), reply);
}

std::unique_ptr<HostScope> AndroidRiskApp::attachHost() { return host_.attach(); }

DeviceSources AndroidRiskApp::deviceSources() {
  DeviceSources sources;
  // The callbacks capture this, so the bundle must not be used after the object is gone.
  sources.hostText = [this](const char* method) { return hostText(method); };
  // The same process-wide once-values as the collectors' "K56" and "K77".
  sources.androidId = [this] { return deviceIdsOnceValue(*this); };
  sources.macAddress = [this] { return macListOnceValue(*this); };
  sources.remoteToolName = &remoteControlToolName;
  sources.property = &propertyText;
  // Gives null when the list is of another type; the readers of the bundle then see no events.
  sources.events = dynamic_cast<AndroidEventList*>(sdk()->eventList());
  return sources;
}

std::string AndroidRiskApp::deviceSummary(const TokenRecord& record) {
  std::unique_ptr<HostScope> scope = host_.attach();
  return buildDeviceSummary(*this, record, deviceSources());
}

void AndroidRiskApp::buildSceneData(const std::string&, const OptionMap& options,
                                    JsonValue& scene) {
  std::unique_ptr<HostScope> scope = host_.attach();
  buildSceneJson(*this, options, scene, deviceSources());
}

void AndroidRiskApp::onEvent(int32_t type, int32_t code, const char* message) {
  host_.notifyEvent(appKey(), type, code, message ? std::string(message) : std::string());
}

std::string AndroidRiskApp::hostText(const char* method) {
  std::string text;
  // The null test must come first, and a failed host call gives empty text whatever it left
  // behind.
  if (method == nullptr || !host_.hostString(method, &text)) return std::string();
  return text;
}

}  // namespace risk
