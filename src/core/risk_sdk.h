// RiskSdk: the one SDK object of the process. It owns the application
// contexts (one RiskApp per application key), the event list, the collector
// registry and the client values sent in every request header.
//
// Locking: appsMutex_ guards apps_ only. The event list (made by setUp), the
// collector registry (filled by setUp) and the client values (written by
// setUp and initialisation) are set before the object is shared and read
// without a lock afterwards. Nothing is ever destroyed while the process runs.
//
// Event delivery (EventList hands its entries on without its own lock) calls
// broadcastEvent on the delivering thread: the dispatcher's worker, the
// one-shot delivery thread, or a thread that adds an event synchronously;
// broadcastEvent takes appsMutex_ only to copy the application map and calls
// every context's onEvent without it.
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
#include "wire/client_info.h"

namespace risk {

class RiskApp;

class RiskSdk {
 public:
  RiskSdk();
  RiskSdk(const RiskSdk&) = delete;
  RiskSdk& operator=(const RiskSdk&) = delete;

  // The context of the key, created on first use (under appsMutex_).
  RiskApp& appFor(const std::string& appKey) RISK_EXCLUDES(appsMutex_);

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

  // Whether storeWrites() counts every write of the stored values (an
  // object whose storeValue says so with noteStoreWrite). Readers may keep
  // what they read for as long as the count has not moved.
  virtual bool countsStoreWrites() const { return false; }
  uint64_t storeWrites() const { return storeWrites_.load(std::memory_order_acquire); }

  // Null before setUp.
  EventList* eventList() const { return events_; }
  // broadcastEvent of this object, as the event list's broadcast callback.
  EventList::BroadcastFn broadcaster();

  // Number of application contexts (for tests and diagnostics).
  size_t appCount() RISK_EXCLUDES(appsMutex_);

  // What every request tells the server about this client (appKey empty:
  // each app adds its own). Replaced only before the object is shared.
  const ClientInfo& clientValues() const { return client_; }
  void setClientValues(const ClientInfo& values) { client_ = values; }

  // The registered collectors, in their order (read-only once set up).
  const CollectorRegistry& collectors() const { return collectors_; }

 protected:
  // For setUp, which fills it before the object is shared.
  CollectorRegistry& collectorRegistry() { return collectors_; }
  // After each write of a stored value has taken effect.
  void noteStoreWrite() { storeWrites_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  Mutex appsMutex_;
  std::map<std::string, RiskApp*> apps_ RISK_GUARDED_BY(appsMutex_);
  // The app appFor found or made last (apps are never removed and their
  // keys never change): a call for the same key is answered without the
  // lock.
  std::atomic<RiskApp*> lastApp_{nullptr};
  CollectorRegistry collectors_;
  EventList* events_ = nullptr;
  ClientInfo client_;
  std::atomic<uint64_t> storeWrites_{0};
};

}  // namespace risk

#endif  // RISK_CORE_RISK_SDK_H_
