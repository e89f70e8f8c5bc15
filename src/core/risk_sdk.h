// RiskSdk: the one SDK object of the process. It owns the application
// contexts (one RiskApp per application key), the event list, the collector
// registry and the client values sent in every request header.
//
// Locking: appsMutex guards apps only. The read-only members (packageName,
// hostNumber, hostText, clientKind, osType, apiLevelText, sdkVersion,
// collectors) are written before initialisation returns and read without a
// lock afterwards. Nothing is ever destroyed while the process runs.
#ifndef RISK_CORE_RISK_SDK_H_
#define RISK_CORE_RISK_SDK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "base/types.h"
#include "collect/collector_registry.h"
#include "events/event_list.h"

namespace risk {

class RiskApp;

class RiskSdk {
 public:
  RiskSdk();
  RiskSdk(const RiskSdk&) = delete;
  RiskSdk& operator=(const RiskSdk&) = delete;

  // The context of the key, created on first use (under appsMutex).
  RiskApp& appFor(const std::string& appKey);

  // Virtual operations, in slot order.
  virtual RiskApp* createApp(const std::string& appKey);
  // Hands one event to every application context (RiskApp::onEvent), on the
  // calling thread. The event list calls it to deliver, so it runs on the
  // delivering thread (the dispatcher worker or the one-shot delivery
  // thread); appsMutex is held only while the contexts are copied, never
  // across the onEvent calls.
  virtual bool broadcastEvent(int32_t type, int32_t code, const char* message);
  virtual EventList* createEventList();
  virtual void setUp();
  virtual void collect(RiskApp& app, const OptionMap& options, CollectedData& data);
  virtual ~RiskSdk();
  virtual std::string readValue(const std::string& key);
  virtual void writeValue(const std::string& key, const std::string& value);
  virtual std::string loadValue(const std::string& key);
  virtual void storeValue(const std::string& key, const std::string& value);
  virtual std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body);

  void registerCollector(const std::string& name, CollectorFn fn);

  EventList* eventList() const { return events; }
  // broadcastEvent of this object, as the event list's broadcast callback.
  EventList::BroadcastFn broadcaster();

  // Number of application contexts (for tests and diagnostics).
  size_t appCount();

  Mutex appsMutex;
  std::map<std::string, RiskApp*> apps RISK_GUARDED_BY(appsMutex);
  CollectorRegistry collectors;
  EventList* events = nullptr;
  std::string packageName;
  int64_t hostNumber = 0;
  std::string hostText;
  int32_t clientKind = 0;
  uint32_t osType = 0;
  std::string apiLevelText;
  std::string sdkVersion;
};

}  // namespace risk

#endif  // RISK_CORE_RISK_SDK_H_
