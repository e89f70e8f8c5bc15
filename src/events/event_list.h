// EventList: the SDK's list of the last 100 risk events. The dispatcher's
// worker adds events through the sink (add); once delivery is switched on,
// each entry is handed to the application contexts through the SDK's
// broadcast callback; the collectors, the device summary and the situation report read
// the JSON list.
//
// Ownership: the SDK object owns its list (created by RiskSdk::createEventList)
// and the list never outlives it; the broadcast callback must stay callable
// as long as the list lives. Each entry owns
// its message copy.
//
// Locking: `lock` (a POSIX read-write lock) guards ring, count and head, and
// serialises the writes of deliveryEnabled, which is atomic so that
// enableDelivery returns without the lock once delivery is on (a host
// callback that switches delivery on while an entry is being delivered on
// the same thread must not wait for a lock that thread holds). add and
// enableDelivery take it for writing; the delivery
// pass, eventsJson, size and the subclass queries take it for reading (the
// delivery pass writes only `delivered` flags, which no other reader looks
// at). deliver runs under the lock and calls the broadcast, which takes the
// SDK's appsMutex: the lock order is event-list lock, then appsMutex.
// Every release goes through the unlock retry.
#ifndef RISK_EVENTS_EVENT_LIST_H_
#define RISK_EVENTS_EVENT_LIST_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace risk {

// "DEBUG", "ENV", "EMULATOR", "FLAW_JANUS", "INJECT", "MEMDUMP", "MULTIRUN",
// "ROOT", "VIRTUAL_APP" for types 1 to 9; "?" for every other type.
const char* eventTypeName(int32_t type);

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

  // Wall clock in milliseconds (nowMillis unless a test replaces it).
  using ClockFn = int64_t (*)();

  // Hands one event to every application context; true when it was handed
  // on. Runs on the thread that delivers (see Locking).
  using BroadcastFn = std::function<bool(int32_t type, int32_t code, const char* message)>;

  // An empty broadcast hands nothing on.
  explicit EventList(BroadcastFn broadcast);
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;

  // Called for every add, under the write lock, before the lookup.
  virtual void onEventAdded(int32_t type, int32_t code, const char* message);
  // The entry that a new event repeats, or null (base: no folding).
  virtual RiskEvent* find(int32_t type, int32_t code, const char* message);
  // Hands one entry to the application contexts; true when it was handed on.
  virtual bool deliver(RiskEvent& entry);
  // The list lives as long as the process; destruction (tests) frees the
  // message copies. A delivery pass must have finished before.
  virtual ~EventList();

  // The sink's target.
  void add(int32_t type, int32_t code, const char* message);
  // Switches delivery on (once) and starts the one-shot delivery thread.
  void enableDelivery();
  // JSON array of the entries, oldest first; "" when there are none.
  std::string eventsJson();
  // Body of the one-shot delivery thread.
  void deliverPending();

  int32_t size();

  // Replaces the clock behind the entry times (and the subclass's time
  // marks). Only before the list is shared between threads.
  void setClock(ClockFn clock) { clock_ = clock; }
  // Delivery threads started so far (0 or 1) and delivery passes finished;
  // a finished pass touches the list no more.
  uint32_t deliveryThreadsStarted() const { return deliveryThreads_.load(std::memory_order_acquire); }
  uint32_t deliveryPassesFinished() const { return deliveryPasses_.load(std::memory_order_acquire); }

 protected:
  // Lock helpers; the unlock retries until it succeeds.
  bool writeLock();
  bool readLock();
  void unlock();
  // Entry number i of the content, 0 = oldest, count - 1 = newest.
  RiskEvent& entryAt(int32_t i);
  int64_t now() const { return clock_(); }

  const BroadcastFn broadcast;
  pthread_rwlock_t lock;
  RiskEvent ring[kCapacity];
  int32_t count = 0;
  int32_t head = 0;
  std::atomic<bool> deliveryEnabled{false};

 private:
  static void* deliveryThreadMain(void* arg);

  ClockFn clock_;
  std::atomic<uint32_t> deliveryThreads_{0};
  std::atomic<uint32_t> deliveryPasses_{0};
};

}  // namespace risk

#endif  // RISK_EVENTS_EVENT_LIST_H_
