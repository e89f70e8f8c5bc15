// EventList: the SDK's list of the last 100 risk events. (Declarations the
// rest of the system relies on; see event_list.cc.)
#ifndef RISK_EVENTS_EVENT_LIST_H_
#define RISK_EVENTS_EVENT_LIST_H_

#include <pthread.h>

#include <cstdint>
#include <string>

namespace risk {

class RiskSdk;

struct RiskEvent {
  bool delivered = false;
  int64_t ts = 0;
  int32_t type = 0;
  int32_t code = 0;
  char* msg = nullptr;  // owned copy; null only when copying failed
};

class EventList {
 public:
  static constexpr int kCapacity = 100;

  explicit EventList(RiskSdk* sdk);
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;

  virtual void onEventAdded(int32_t type, int32_t code, const char* message);
  virtual RiskEvent* find(int32_t type, int32_t code, const char* message);
  virtual bool deliver(RiskEvent& entry);

  // The sink's target.
  void add(int32_t type, int32_t code, const char* message);
  // Switches delivery on (once) and starts the one-shot delivery thread.
  void enableDelivery();
  // JSON array of the entries, oldest first; "" when there are none.
  std::string eventsJson();
  // Body of the one-shot delivery thread.
  void deliverPending();

  int32_t size();

 protected:
  RiskSdk* sdk;
  pthread_rwlock_t lock;
  RiskEvent ring[kCapacity];
  int32_t count = 0;
  int32_t head = 0;
  bool deliveryEnabled = false;
};

}  // namespace risk

#endif  // RISK_EVENTS_EVENT_LIST_H_
