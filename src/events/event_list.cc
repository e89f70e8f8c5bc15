// The event list: a ring of the last 100 events under a read-write lock,
// handed on without it.
#include "events/event_list.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"

namespace risk {

const char* eventTypeName(int32_t type) {
  static const char* const kNames[] = {"DEBUG",   "ENV",      "EMULATOR", "FLAW_JANUS", "INJECT",
                                       "MEMDUMP", "MULTIRUN", "ROOT",     "VIRTUAL_APP"};
  // Types count from 1 and the table from 0, so type 9 reads kNames[8], "VIRTUAL_APP". The upper
  // bound has to move with the length of the table.
  if (type < 1 || type > 9) return "?";
  return kNames[type - 1];
}

namespace {

void noteSlowUnlock() { RiskLog(kLogWarn, "event list still fail to unlock"); }

}  // namespace

EventList::EventList(BroadcastFn broadcast)
    : lock_(&noteSlowUnlock), broadcast_(std::move(broadcast)), clock_(&nowMillis) {}

EventList::~EventList() {
  // Walks every slot, not just the first count_ of them: a slot that was never filled holds null,
  // which free accepts.
  for (RiskEvent& e : ring_) {
    std::free(e.msg);
    e.msg = nullptr;
  }
}

void EventList::onEventAdded(int32_t, int32_t, const char*) {}

// With null from the base, each add takes a new slot; repeats are folded only where a subclass
// overrides this.
RiskEvent* EventList::find(int32_t, int32_t, const char*) { return nullptr; }

bool EventList::deliver(const EventHandover& event) {
  if (broadcast_) broadcast_(event.type, event.code, event.message.c_str());
  return true;
}

RiskEvent& EventList::entryAt(int32_t i) {
  // head_ is one past the newest entry, so head_ - count_ is the oldest. Adding kCapacity keeps
  // the left side of % from going negative: with count_ 100 and head_ 30, i = 0 gives slot 30 (the
  // oldest) and i = 99 gives 129 % 100 = 29 (the newest).
  return ring_[(i + head_ - count_ + kCapacity) % kCapacity];
}

bool EventList::claim(RiskEvent& entry, Claim* out) {
  try {
    // The string copy is the one step that can throw, so it comes first: on failure the entry is
    // untouched and a later pass can still claim it.
    out->event.message = entry.msg != nullptr ? entry.msg : "";
  } catch (...) {
    return false;
  }
  out->slot = static_cast<int32_t>(&entry - ring_);
  out->serial = entry.serial;
  out->event.type = entry.type;
  out->event.code = entry.code;
  out->event.delivered = entry.delivered;
  // Read before the increment below, so it reports other hand-overs of the entry and not this one.
  out->event.handing = entry.handing > 0;
  ++entry.handing;
  return true;
}

void EventList::handOver(const Claim& claimed) {
  bool handedOn = false;
  // An exception from deliver counts as "not handed on". It must not leave this function, or
  // handing would stay raised and deliverPending would skip the entry from then on.
  try {
    handedOn = deliver(claimed.event);
  } catch (...) {
  }
  WriterLock guard(lock_);
  if (!guard.held()) {
    RiskLog(kLogWarn, "event list fail to wrlock");
    return;
  }
  RiskEvent& e = ring_[claimed.slot];
  // The serial tells a reused slot apart: if 100 new entries arrive during deliver, a slot claimed
  // with serial 7 now holds serial 107, and this result must not mark that event.
  if (e.serial != claimed.serial) return;  // overwritten by a newer entry meanwhile
  if (e.handing > 0) --e.handing;
  // Set on success but not cleared on failure, so a failed hand-over of a repeat leaves an earlier
  // success standing.
  if (handedOn) e.delivered = true;
}

void EventList::add(int32_t type, int32_t code, const char* message) {
  if (message == nullptr) message = "";
  Claim claimed;
  bool handOn = false;
  {
    WriterLock guard(lock_);
    if (!guard.held()) {
      RiskLog(kLogWarn, "event list fail to wrlock");
      return;
    }
    try {
      onEventAdded(type, code, message);
    } catch (...) {
      // The derived values stay as they were; the event is still listed.
    }
    RiskEvent* e = find(type, code, message);
    if (e != nullptr) {
      RiskLog(kLogWarn, "event exist");
    } else {
      e = &ring_[head_];
      // Grows to 100 and stays there; from then on head_ points at the oldest entry, which the
      // next new one overwrites.
      count_ = count_ + 1 < kCapacity ? count_ + 1 : kCapacity;
      head_ = (head_ + 1) % kCapacity;
      e->delivered = false;
      e->serial = ++lastSerial_;
      e->handing = 0;
    }
    // A repeat gets the new time and text but keeps its slot, serial and delivered mark, so list
    // order need not follow ts.
    e->ts = now();
    e->type = type;
    e->code = code;
    // Frees either the repeat's earlier text or that of the entry just overwritten.
    std::free(e->msg);
    e->msg = strdup(message);
    if (e->msg == nullptr) RiskLog(kLogWarn, "event list fail to dup msg %s", message);
    // Tested under the lock that enableDelivery holds while switching. An entry added before the
    // switch is left to the delivery pass; one added after it is claimed here, and its handing
    // count or delivered mark keeps the pass from taking it again.
    if (deliveryEnabled_.load(std::memory_order_acquire)) handOn = claim(*e, &claimed);
  }
  if (handOn) handOver(claimed);
}

void* EventList::deliveryThreadMain(void* arg) {
  EventList* list = static_cast<EventList*>(arg);
  list->deliverPending();
  // Last touch of the list by this thread.
  list->deliveryPasses_.fetch_add(1, std::memory_order_release);
  return nullptr;
}

void EventList::enableDelivery() {
  if (deliveryEnabled_.load(std::memory_order_acquire)) return;
  {
    WriterLock guard(lock_);
    if (!guard.held()) {
      RiskLog(kLogWarn, "event list fail to wrlock");
      return;
    }
    // Two callers can both get past the unlocked test above; this one lets only the first go on to
    // start a pass.
    if (deliveryEnabled_.load(std::memory_order_relaxed)) return;
    deliveryEnabled_.store(true, std::memory_order_release);
  }
  // Only the thread that switched delivery on gets here, once.
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    // Nobody joins the thread; its end shows only in deliveryPasses_.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    started = pthread_create(&thread, &attr, &EventList::deliveryThreadMain, this) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started) {
    // Counted after pthread_create returns, so the pass may already be finished and counted by
    // then.
    deliveryThreads_.fetch_add(1, std::memory_order_release);
    return;
  }
  // Without a thread the stored events would never be delivered: run the
  // pass on this thread instead.
  RiskLog(kLogWarn, "event list fail to start delivery thread");
  deliverPending();
  deliveryPasses_.fetch_add(1, std::memory_order_release);
}

void EventList::deliverPending() {
  std::vector<Claim> batch;
  {
    WriterLock guard(lock_);
    if (!guard.held()) {
      RiskLog(kLogWarn, "event list fail to wrlock");
      return;
    }
    try {
      // Reserved before the first claim: a push_back that had to grow could throw after claim
      // raised handing, leaving that entry marked as in progress for good.
      batch.reserve(static_cast<size_t>(count_));
    } catch (...) {
      return;
    }
    for (int32_t i = 0; i < count_; ++i) {
      RiskEvent& e = entryAt(i);
      if (e.delivered || e.handing > 0) continue;
      Claim claimed;
      if (claim(e, &claimed)) batch.push_back(std::move(claimed));  // within the reserve
    }
  }
  for (const Claim& claimed : batch) handOver(claimed);
}

// An empty string also results when the lock is not obtained or building the JSON throws, so it
// does not prove that the list is empty.
std::string EventList::eventsJson() {
  ReaderLock guard(lock_);
  if (!guard.held()) {
    RiskLog(kLogWarn, "event list fail to rdlock");
    return std::string();
  }
  std::string out;
  if (count_ > 0) {
    try {
      JsonValue list(JsonKind::kArray);
      for (int32_t i = 0; i < count_; ++i) {
        const RiskEvent& e = entryAt(i);
        JsonValue item(JsonKind::kObject);
        item.set("ts", static_cast<int64_t>(e.ts));
        item.set("event", e.type);
        item.set("code", e.code);
        if (e.msg != nullptr) item.set("msg", jsonString(e.msg));
        list.push(std::move(item));
      }
      out = jsonDump(list);
    } catch (...) {
      out.clear();
    }
  }
  return out;
}

int32_t EventList::size() {
  ReaderLock guard(lock_);
  if (!guard.held()) {
    RiskLog(kLogWarn, "event list fail to rdlock");
    return 0;
  }
  return count_;
}

}  // namespace risk
