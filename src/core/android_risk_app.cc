#include "core/android_risk_app.h"

#include <cstdlib>
#include <memory>

#include "core/risk_sdk.h"
#include "events/android_event_list.h"
#include "platform/properties.h"

namespace risk {

namespace {

std::string hostText(HostBridge& host, const char* method) {
  std::string text;
  return host.hostString(method, &text) ? text : std::string();
}

// The process-wide once-values of "fef56a0" and "f4770a0".
HostOnceValue& androidIdOnce() {
  static HostOnceValue value;
  return value;
}

HostOnceValue& macAddressOnce() {
  static HostOnceValue value;
  return value;
}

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
  host_.situationReply(appKey, reply);
}

std::unique_ptr<HostScope> AndroidRiskApp::attachHost() { return host_.attach(); }

DeviceSources AndroidRiskApp::deviceSources() {
  HostBridge* host = &host_;
  DeviceSources sources;
  sources.hostText = [host](const char* method) { return hostText(*host, method); };
  sources.androidId = [host] {
    return androidIdOnce().get(kAndroidIdMaskBit, [host] { return hostText(*host, "fef56a0"); });
  };
  sources.macAddress = [host] {
    return macAddressOnce().get(kMacAddressMaskBit, [host] { return hostText(*host, "f4770a0"); });
  };
  // No remote-control tool check is built into this library yet: no tool
  // is ever named.
  sources.remoteToolName = [] { return std::string(); };
  sources.property = &propertyText;
  sources.events = dynamic_cast<AndroidEventList*>(sdk->eventList());
  return sources;
}

std::string AndroidRiskApp::deviceSummary(const TokenRecord& record) {
  std::unique_ptr<HostScope> scope = host_.attach();
  return buildDeviceSummary(*this, record, deviceSources());
}

void AndroidRiskApp::buildSceneData(const std::string&, const OptionMap& options, JsonValue& scene) {
  std::unique_ptr<HostScope> scope = host_.attach();
  buildSceneJson(*this, options, scene, deviceSources());
}

void AndroidRiskApp::onEvent(int32_t type, int32_t code, const char* message) {
  host_.notifyEvent(appKey, type, code, message ? std::string(message) : std::string());
}

}  // namespace risk
