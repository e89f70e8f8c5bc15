// The event list: a ring of the last 100 events under a read-write lock.
#include "events/event_list.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"

namespace risk {

const char* eventTypeName(int32_t type) {
  static const char* const kNames[] = {"DEBUG",   "ENV",      "EMULATOR", "FLAW_JANUS", "INJECT",
                                       "MEMDUMP", "MULTIRUN", "ROOT",     "VIRTUAL_APP"};
  if (type < 1 || type > 9) return "?";
  return kNames[type - 1];
}

namespace {

void sleepMicros(long micros) {
  struct timespec ts;
  ts.tv_sec = micros / 1000000;
  ts.tv_nsec = (micros % 1000000) * 1000;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

EventList::EventList(BroadcastFn broadcast) : broadcast(std::move(broadcast)), clock_(&nowMillis) {
  pthread_rwlock_init(&lock, nullptr);
}

EventList::~EventList() {
  for (RiskEvent& e : ring) {
    std::free(e.msg);
    e.msg = nullptr;
  }
  pthread_rwlock_destroy(&lock);
}

void EventList::onEventAdded(int32_t, int32_t, const char*) {}

RiskEvent* EventList::find(int32_t, int32_t, const char*) { return nullptr; }

bool EventList::deliver(RiskEvent& entry) {
  if (broadcast) broadcast(entry.type, entry.code, entry.msg != nullptr ? entry.msg : "");
  return true;
}

bool EventList::writeLock() {
  if (pthread_rwlock_wrlock(&lock) == 0) return true;
  RiskLog(kLogWarn, "event list fail to wrlock");
  return false;
}

bool EventList::readLock() {
  if (pthread_rwlock_rdlock(&lock) == 0) return true;
  RiskLog(kLogWarn, "event list fail to rdlock");
  return false;
}

void EventList::unlock() {
  // The delay doubles from 200 us; it is held at one second so that it can
  // neither wrap around nor grow into hours.
  long delay = 200;
  while (pthread_rwlock_unlock(&lock) != 0) {
    sleepMicros(delay);
    if (delay < 1000000) delay = delay * 2 > 1000000 ? 1000000 : delay * 2;
    if (delay > 1001) RiskLog(kLogWarn, "event list still fail to unlock");
  }
}

RiskEvent& EventList::entryAt(int32_t i) { return ring[(i + head - count + kCapacity) % kCapacity]; }

void EventList::add(int32_t type, int32_t code, const char* message) {
  if (!writeLock()) return;
  if (message == nullptr) message = "";
  try {
    onEventAdded(type, code, message);
  } catch (...) {
    // The derived values stay as they were; the event is still listed.
  }
  RiskEvent* e = find(type, code, message);
  if (e != nullptr) {
    RiskLog(kLogWarn, "event exist");
  } else {
    e = &ring[head];
    count = count + 1 < kCapacity ? count + 1 : kCapacity;
    head = (head + 1) % kCapacity;
    e->delivered = false;
  }
  e->ts = now();
  e->type = type;
  e->code = code;
  std::free(e->msg);
  e->msg = strdup(message);
  if (e->msg == nullptr) RiskLog(kLogWarn, "event list fail to dup msg %s", message);
  if (deliveryEnabled) {
    bool handedOn = false;
    try {
      handedOn = deliver(*e);
    } catch (...) {
    }
    if (handedOn) e->delivered = true;
  }
  unlock();
}

void* EventList::deliveryThreadMain(void* arg) {
  EventList* list = static_cast<EventList*>(arg);
  list->deliverPending();
  // Last touch of the list by this thread.
  list->deliveryPasses_.fetch_add(1, std::memory_order_release);
  return nullptr;
}

void EventList::enableDelivery() {
  if (deliveryEnabled.load(std::memory_order_acquire)) return;
  if (!writeLock()) return;
  bool runHere = false;
  if (!deliveryEnabled.load(std::memory_order_relaxed)) {
    deliveryEnabled.store(true, std::memory_order_release);
    pthread_attr_t attr;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      pthread_t thread;
      started = pthread_create(&thread, &attr, &EventList::deliveryThreadMain, this) == 0;
      pthread_attr_destroy(&attr);
    }
    if (started) {
      deliveryThreads_.fetch_add(1, std::memory_order_release);
    } else {
      runHere = true;
    }
  }
  unlock();
  if (runHere) {
    // Without a thread the stored events would never be delivered: run the
    // pass on this thread instead.
    RiskLog(kLogWarn, "event list fail to start delivery thread");
    deliverPending();
    deliveryPasses_.fetch_add(1, std::memory_order_release);
  }
}

void EventList::deliverPending() {
  if (!readLock()) return;
  for (int32_t i = 0; i < count; ++i) {
    RiskEvent& e = entryAt(i);
    if (e.delivered) continue;
    bool handedOn = false;
    try {
      handedOn = deliver(e);
    } catch (...) {
    }
    if (handedOn) e.delivered = true;
  }
  unlock();
}

std::string EventList::eventsJson() {
  if (!readLock()) return std::string();
  std::string out;
  if (count > 0) {
    try {
      JsonValue list(JsonKind::kArray);
      for (int32_t i = 0; i < count; ++i) {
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
  unlock();
  return out;
}

int32_t EventList::size() {
  if (!readLock()) return 0;
  const int32_t n = count;
  unlock();
  return n;
}

}  // namespace risk
