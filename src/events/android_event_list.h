// AndroidEventList: the event list of the Android SDK object. It folds
// repeats into one entry, delivers only where a Java environment can be had,
// and keeps the values derived from the events that the collectors, the
// device summary and the situation report publish.
//
// Folding: an event repeats the newest entry with the same type and code and,
// for every type but 1000, a present message of the same bytes. Type-1000
// events (the Java layer's state events) fold by type and code alone, take the
// newest message and are handed on every time they are added.
//
// EMULATOR codes: "K130" lists the codes of the EMULATOR events seen, at most
// kMaxEmulatorCodes of them: the smallest ones in unsigned order. Past the
// bound a code above all that are kept is ignored, and a smaller one takes
// the place of the largest. The text is joined when it is read, so an add
// costs one set insertion at most.
//
// Locking: every member below but host_ and phoneCallMs_ is guarded by the
// base class's lock_: written by onEventAdded under the write lock of add,
// read by the queries under the read lock. phoneCallMs_ is atomic and read
// without it; host_ is set at construction.
#ifndef RISK_EVENTS_ANDROID_EVENT_LIST_H_
#define RISK_EVENTS_ANDROID_EVENT_LIST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/host_bridge.h"
#include "base/types.h"
#include "events/event_list.h"
#include "platform/json.h"

namespace risk {

class AndroidEventList : public EventList {
 public:
  // Phone-call marks younger than this count as recent.
  static constexpr uint64_t kPhoneCallWindowMs = 300000;
  // Most EMULATOR codes kept for "K130" (the check catalogue has a few dozen).
  static constexpr size_t kMaxEmulatorCodes = 128;

  // host must outlive the list (the JNI bridge is process-wide).
  AndroidEventList(BroadcastFn broadcast, HostBridge& host);

  void onEventAdded(int32_t type, int32_t code, const char* message) RISK_REQUIRES(lock_) override;
  RiskEvent* find(int32_t type, int32_t code, const char* message) RISK_REQUIRES(lock_) override;
  // Hands the event on only where a Java environment can be had; an entry
  // other than type 1000 that was handed on (or is being handed on) is not
  // handed on again.
  bool deliver(const EventHandover& event) RISK_EXCLUDES(lock_) override;

  // Detected tool names in ascending byte order joined by "|"; "" when none.
  std::string detectedNamesJoined() RISK_EXCLUDES(lock_);
  std::set<std::string> detectedNames() RISK_EXCLUDES(lock_);
  std::set<uint32_t> emulatorCodes() RISK_EXCLUDES(lock_);
  // Message of the last type-1000 event with code 3 or 4.
  std::string k3211Text() RISK_EXCLUDES(lock_);
  // Set by DEBUG code 17 and INJECT code 50.
  bool k142Flag() RISK_EXCLUDES(lock_);
  // The event-derived collected values ("K130".."K136", "K240").
  std::map<std::string, std::string> derived() RISK_EXCLUDES(lock_);
  // Inserts or overwrites every derived value in the map.
  void mergeDerivedInto(CollectedData& data) RISK_EXCLUDES(lock_);
  // The same into a JSON object under construction, each value a string.
  void mergeDerivedIntoJson(JsonValue& object) RISK_EXCLUDES(lock_);

  // Time of the last phone-call event (type 1000, code 1); 0 = never.
  int64_t phoneCallMs() const { return phoneCallMs_.load(std::memory_order_relaxed); }
  // True when a mark is set and (nowMs - mark), as an unsigned 64-bit
  // number, is below five minutes: a mark in the future is not recent.
  bool phoneCallRecentAt(int64_t nowMs) const;
  bool phoneCallRecent() const { return phoneCallRecentAt(now()); }

 private:
  // Calls fn(key, value) for every derived value, "K130" included.
  template <typename Fn>
  void forEachDerived(Fn&& fn) RISK_REQUIRES_SHARED(lock_);
  void noteEmulatorCode(uint32_t code) RISK_REQUIRES(lock_);

  HostBridge& host_;
  std::string k3211Text_ RISK_GUARDED_BY(lock_);
  std::atomic<int64_t> phoneCallMs_{0};
  bool k142Flag_ RISK_GUARDED_BY(lock_) = false;
  std::set<std::string> detectedNames_ RISK_GUARDED_BY(lock_);
  std::set<uint32_t> emulatorCodes_ RISK_GUARDED_BY(lock_);
  // Every derived value but "K130", which comes from emulatorCodes_.
  std::map<std::string, std::string> derived_ RISK_GUARDED_BY(lock_);
};

}  // namespace risk

#endif  // RISK_EVENTS_ANDROID_EVENT_LIST_H_
