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
// Locking: every member below but phoneCallMs_ is guarded by the base class's
// `lock`: written by onEventAdded under the write lock of add, read by the
// queries under the read lock. phoneCallMs_ is atomic and read without it.
#ifndef RISK_EVENTS_ANDROID_EVENT_LIST_H_
#define RISK_EVENTS_ANDROID_EVENT_LIST_H_

#include <atomic>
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

  // host must outlive the list (the JNI bridge is process-wide).
  AndroidEventList(BroadcastFn broadcast, HostBridge& host);

  void onEventAdded(int32_t type, int32_t code, const char* message) override;
  RiskEvent* find(int32_t type, int32_t code, const char* message) override;
  bool deliver(RiskEvent& entry) override;

  // Detected tool names in ascending byte order joined by "|"; "" when none.
  std::string detectedNamesJoined();
  std::set<std::string> detectedNames();
  std::set<uint32_t> emulatorCodes();
  // Message of the last type-1000 event with code 3 or 4.
  std::string k3211Text();
  // Set by DEBUG code 17 and INJECT code 50.
  bool k142Flag();
  // The event-derived collected values ("K130".."K136", "K240").
  std::map<std::string, std::string> derived();
  // Inserts or overwrites every derived value in the map.
  void mergeDerivedInto(CollectedData& data);
  // The same into a JSON object under construction, each value a string.
  void mergeDerivedIntoJson(JsonValue& object);

  // Time of the last phone-call event (type 1000, code 1); 0 = never.
  int64_t phoneCallMs() const { return phoneCallMs_.load(std::memory_order_relaxed); }
  // True when a mark is set and (nowMs - mark), as an unsigned 64-bit
  // number, is below five minutes: a mark in the future is not recent.
  bool phoneCallRecentAt(int64_t nowMs) const;
  bool phoneCallRecent() const { return phoneCallRecentAt(now()); }

 private:
  HostBridge& host_;
  std::string k3211Text_;
  std::atomic<int64_t> phoneCallMs_{0};
  bool k142Flag_ = false;
  std::set<std::string> detectedNames_;
  std::set<uint32_t> emulatorCodes_;
  std::map<std::string, std::string> derived_;
};

}  // namespace risk

#endif  // RISK_EVENTS_ANDROID_EVENT_LIST_H_
