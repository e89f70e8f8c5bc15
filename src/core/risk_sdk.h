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

#include <atomic>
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

  // Whether storeWrites() counts every write of the stored values (an
  // object whose storeValue says so with noteStoreWrite). Readers may keep
  // what they read for as long as the count has not moved.
  virtual bool countsStoreWrites() const { return false; }
  uint64_t storeWrites() const { return storeWrites_.load(std::memory_order_acquire); }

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

 protected:
  // After each write of a stored value has taken effect.
  void noteStoreWrite() { storeWrites_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<uint64_t> storeWrites_{0};
};

}  // namespace risk

#endif  // RISK_CORE_RISK_SDK_H_
