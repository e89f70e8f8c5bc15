/*
 * Binds the SDK core to the Java host and the local store, and controls the one initialisation a
 * process gets. An atomic flag admits the first attempt; the admitted path then installs the event
 * sink, captures the application context, starts the event queue, fills in the client values and
 * starts the environment checks, in that order.
 */
#include "core/android_risk_sdk.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "checks/environment_checks.h"
#include "collect/builtin_collectors.h"
#include "core/android_risk_app.h"
#include "events/android_event_list.h"
#include "events/event_dispatcher.h"
#include "events/privacy_mask.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "risk_config.h"

namespace risk {

namespace {

// Set by the first initialisation attempt of the process, successful or not.
std::atomic<bool> gInitAttempted{false};

// The context must be the EventList pointer given to setEventSink, since the cast from void*
// checks nothing.
void eventSink(void* context, int32_t type, int32_t code, const char* message) {
  static_cast<EventList*>(context)->add(type, code, message);
}

bool failInit() {
  RiskLog(kLogError, "fail to da2_android_init");
  return false;
}

}  // namespace

AndroidRiskSdk::AndroidRiskSdk(HostBridge& host) : host_(host), store_(host, realFileSystem()) {}

AndroidRiskSdk::~AndroidRiskSdk() = default;

RiskApp* AndroidRiskSdk::createApp(const std::string& appKey) {
  return new AndroidRiskApp(appKey, this, host_);
}

EventList* AndroidRiskSdk::createEventList() { return new AndroidEventList(broadcaster(), host_); }

void AndroidRiskSdk::setUp() {
  RiskSdk::setUp();
  registerBuiltinCollectors(collectorRegistry());
}

void AndroidRiskSdk::collect(RiskApp& app, const OptionMap& options, CollectedData& data) {
  std::unique_ptr<HostScope> scope = host_.attach();
  RiskSdk::collect(app, options, data);
}

AndroidRiskSdk* AndroidRiskSdk::create(HostBridge& host,
                                       const std::function<bool()>& captureContext) {
  // The guard stays taken whatever happens next, so a failed allocation or initialisation cannot
  // be retried in this process.
  if (!claimInitialization()) return nullptr;
  AndroidRiskSdk* sdk = new (std::nothrow) AndroidRiskSdk(host);
  if (sdk == nullptr) return nullptr;
  sdk->setUp();
  return sdk->initializeAdmitted(captureContext) ? sdk : nullptr;
}

bool AndroidRiskSdk::claimInitialization() {
  // The exchange returns the old value and sets the flag in one step, so of two threads calling
  // together exactly one sees false and goes on.
  if (!gInitAttempted.exchange(true)) return true;
  failInit();
  return false;
}

bool AndroidRiskSdk::initialize(const std::function<bool()>& captureContext) {
  // The guard comes first: a second, failing initialisation must not reroute
  // the process's events into an object that nobody uses.
  return claimInitialization() && initializeAdmitted(captureContext);
}

bool AndroidRiskSdk::initializeAdmitted(const std::function<bool()>& captureContext) {
  // Installed before the capture, so that events raised during it already reach the list.
  setEventSink(eventList(), eventSink);
  // An empty function counts as a failure; calling it would throw.
  if (!captureContext || !captureContext()) return failInit();
  startEventQueue();

  ClientInfo values = clientValues();
  values.sdkVersion = RISK_VERSION_TEXT;
  values.packageName = host_.packageName();
  int32_t number = 0;
  // The number is used only if the host call succeeds, and is 0 otherwise.
  values.hostNumber = host_.hostNumber(&number) ? static_cast<int64_t>(number) : 0;
  std::string text;
  values.hostText = host_.hostString("f54d3eb", &text) ? text : std::string();
  char level[24];
  // The longest 64-bit value takes 20 characters with its sign, so 24 bytes are enough.
  std::snprintf(level, sizeof(level), "%lld", static_cast<long long>(apiLevel()));
  values.apiLevelText = level;
  values.osType = 0;
  setClientValues(values);
  CheckSetup checks;
  checks.host = &host_;
  checks.packageName = host_.packageName();
  checks.apkPath = host_.apkPath();
  checks.dataDir = host_.dataDir();
  // A snapshot: the checks get the mask as it is at this moment.
  checks.privacyMaskAtStart = privacyMask();
  startEnvironmentChecks(checks);
  return true;
}

std::string AndroidRiskSdk::loadValue(const std::string& key) { return store_.get(key); }

void AndroidRiskSdk::storeValue(const std::string& key, const std::string& value) {
  store_.put(key, value);
  noteStoreWrite();
}

std::unique_ptr<HttpReply> AndroidRiskSdk::post(const std::string& url, const std::string& body) {
  return host_.post(url, body);
}

}  // namespace risk
