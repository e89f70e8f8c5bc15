// EventList: the SDK's list of the last 100 risk events. The dispatcher's
// worker adds events through the sink (add); once delivery is switched on,
// each entry is handed to the application contexts through the SDK's
// broadcast callback; the collectors, the device summary and the situation
// report read the JSON list.
//
// Ownership: the SDK object owns its list (created by RiskSdk::createEventList)
// and the list never outlives it; the broadcast callback must stay callable
// as long as the list lives. Each entry owns its message copy.
//
// Locking: lock_ (an RwLock) guards the ring, its count and head, the
// hand-over bookkeeping of each entry and the members of a subclass that say
// so. add, enableDelivery and the delivery pass take it for writing;
// eventsJson, size and the subclass queries for reading. The list never
// calls out while it holds lock_: a hand-over copies the entry under the
// lock, calls deliver (and so the broadcast and the Java host) without it,
// then takes the lock again to record the result. A host callback may
// therefore add events, switch delivery on and read the list on the thread
// that delivers. The broadcast takes the SDK's application-map mutex on its
// own; no lock of the list is held then, so the two locks never nest.
//
// deliveryEnabled_ is atomic and written once, under the write lock; a call
// of enableDelivery after the first returns without the lock.
#ifndef RISK_EVENTS_EVENT_LIST_H_
#define RISK_EVENTS_EVENT_LIST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/thread_annotations.h"

namespace risk {

// "DEBUG", "ENV", "EMULATOR", "FLAW_JANUS", "INJECT", "MEMDUMP", "MULTIRUN",
// "ROOT", "VIRTUAL_APP" for types 1 to 9; "?" for every other type.
const char* eventTypeName(int32_t type);

// One slot of the ring.
struct RiskEvent {
  bool delivered = false;
  int64_t ts = 0;
  int32_t type = 0;
  int32_t code = 0;
  char* msg = nullptr;  // owned copy; null only when copying failed
  // Names the event in the slot: a new entry takes a fresh number, a repeat
  // folded into the entry keeps it.
  uint64_t serial = 0;
  // Hand-overs of this entry running without the lock.
  uint32_t handing = 0;
};

// One hand-over: the entry as it was when the hand-over began, copied under
// the lock so that deliver runs without it.
struct EventHandover {
  int32_t type = 0;
  int32_t code = 0;
  std::string message;     // "" also when the entry's copy is absent
  bool delivered = false;  // the entry had been handed on already
  bool handing = false;    // another hand-over of the entry was running
};

class EventList {
 public:
  static constexpr int kCapacity = 100;

  // Wall clock in milliseconds (nowMillis unless a test replaces it).
  using ClockFn = int64_t (*)();

  // Hands one event to every application context; true when it was handed
  // on. Runs on the thread that delivers, without any lock of the list.
  using BroadcastFn = std::function<bool(int32_t type, int32_t code, const char* message)>;

  // An empty broadcast hands nothing on.
  explicit EventList(BroadcastFn broadcast);
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;

  // Called for every add, under the write lock, before the lookup.
  virtual void onEventAdded(int32_t type, int32_t code, const char* message) RISK_REQUIRES(lock_);
  // The entry that a new event repeats, or null (base: no folding). Under
  // the write lock.
  virtual RiskEvent* find(int32_t type, int32_t code, const char* message) RISK_REQUIRES(lock_);
  // Hands one event to the application contexts; true when it was handed
  // on (the entry is then marked delivered). Called without the lock.
  virtual bool deliver(const EventHandover& event) RISK_EXCLUDES(lock_);
  // The list lives as long as the process; destruction (tests) frees the
  // message copies. A delivery pass must have finished before.
  virtual ~EventList();

  // The sink's target. With delivery on, the entry is handed on before add
  // returns, on the calling thread.
  void add(int32_t type, int32_t code, const char* message) RISK_EXCLUDES(lock_);
  // Switches delivery on (once) and starts the one-shot delivery thread.
  void enableDelivery() RISK_EXCLUDES(lock_);
  // JSON array of the entries, oldest first; "" when there are none.
  std::string eventsJson() RISK_EXCLUDES(lock_);
  // Body of the one-shot delivery thread: hands on, oldest first, every
  // entry that was neither handed on nor is being handed on.
  void deliverPending() RISK_EXCLUDES(lock_);

  int32_t size() RISK_EXCLUDES(lock_);

  // Replaces the clock behind the entry times (and the subclass's time
  // marks). Only before the list is shared between threads.
  void setClock(ClockFn clock) { clock_ = clock; }
  // Delivery threads started so far (0 or 1) and delivery passes finished;
  // a finished pass touches the list no more.
  uint32_t deliveryThreadsStarted() const {
    return deliveryThreads_.load(std::memory_order_acquire);
  }
  uint32_t deliveryPassesFinished() const {
    return deliveryPasses_.load(std::memory_order_acquire);
  }

 protected:
  // Number of entries, and entry number i of them (0 = oldest, count - 1 =
  // newest).
  int32_t entryCount() const RISK_REQUIRES_SHARED(lock_) { return count_; }
  RiskEvent& entryAt(int32_t i) RISK_REQUIRES_SHARED(lock_);
  int64_t now() const { return clock_(); }

  // See Locking above. Every release retries until it succeeds and logs
  // "event list still fail to unlock" while it keeps failing.
  RwLock lock_;

 private:
  // A hand-over in progress: which entry, and what is handed on.
  struct Claim {
    int32_t slot = 0;
    uint64_t serial = 0;
    EventHandover event;
  };

  static void* deliveryThreadMain(void* arg);
  // Copies the entry into *out and counts the hand-over; false when the copy
  // could not be made (the entry is then not handed on).
  bool claim(RiskEvent& entry, Claim* out) RISK_REQUIRES(lock_);
  // Calls deliver without the lock, then records the result in the entry,
  // unless a new entry has taken its slot meanwhile.
  void handOver(const Claim& claim) RISK_EXCLUDES(lock_);

  const BroadcastFn broadcast_;
  ClockFn clock_;
  RiskEvent ring_[kCapacity] RISK_GUARDED_BY(lock_);
  int32_t count_ RISK_GUARDED_BY(lock_) = 0;
  int32_t head_ RISK_GUARDED_BY(lock_) = 0;  // slot that the next new entry takes
  uint64_t lastSerial_ RISK_GUARDED_BY(lock_) = 0;
  std::atomic<bool> deliveryEnabled_{false};
  std::atomic<uint32_t> deliveryThreads_{0};
  std::atomic<uint32_t> deliveryPasses_{0};
};

}  // namespace risk

#endif  // RISK_EVENTS_EVENT_LIST_H_
