// The Android event list: folding, Java-gated delivery and derived values.
#include "events/android_event_list.h"

#include <cstring>
#include <memory>
#include <utility>

#include "events/detected_names.h"

namespace risk {

AndroidEventList::AndroidEventList(BroadcastFn broadcast, HostBridge& host)
    : EventList(std::move(broadcast)), host_(host) {}

void AndroidEventList::onEventAdded(int32_t type, int32_t code, const char* message) {
  switch (type) {
    case EVENT_DEBUG:
      if (code == 17) k142Flag_ = true;
      derived_["K133"] = "8";
      break;
    case EVENT_EMULATOR: {
      emulatorCodes_.insert(static_cast<uint32_t>(code));
      std::string joined;
      for (uint32_t c : emulatorCodes_) {
        if (!joined.empty()) joined += '|';
        joined += std::to_string(c);
      }
      derived_["K130"] = joined;
      break;
    }
    case EVENT_FLAW_JANUS:
      derived_["K135"] = "10";
      break;
    case EVENT_INJECT:
    case EVENT_MEMDUMP: {
      const char* name = detectedToolName(type, code);
      if (name != nullptr) detectedNames_.insert(name);
      if (type == EVENT_INJECT) {
        if (code == 50) k142Flag_ = true;
        derived_["K131"] = "6";
      } else {
        derived_["K132"] = "7";
      }
      break;
    }
    case EVENT_MULTIRUN:
      derived_["K134"] = "9";
      break;
    case EVENT_ROOT:
      derived_["K136"] = "11";
      break;
    case EVENT_VIRTUAL_APP:
      derived_["K134"] = "9";
      derived_["K240"] = "12";
      break;
    case EVENT_JAVA_STATE:
      if (code == 1) {
        phoneCallMs_.store(now(), std::memory_order_relaxed);
      } else if (code == 3 || code == 4) {
        k3211Text_ = message != nullptr ? message : "";
      }
      break;
    default:
      break;
  }
}

RiskEvent* AndroidEventList::find(int32_t type, int32_t code, const char* message) {
  RiskEvent* match = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    RiskEvent& e = entryAt(i);
    if (e.type != type || e.code != code) continue;
    if (type != EVENT_JAVA_STATE && (e.msg == nullptr || std::strcmp(e.msg, message) != 0)) continue;
    match = &e;
  }
  return match;
}

bool AndroidEventList::deliver(RiskEvent& entry) {
  if (entry.type != EVENT_JAVA_STATE && entry.delivered) return true;
  std::unique_ptr<HostScope> scope = host_.attach();
  if (!scope) return false;
  return EventList::deliver(entry);
}

std::string AndroidEventList::detectedNamesJoined() {
  if (!readLock()) return std::string();
  std::string joined;
  try {
    for (const std::string& name : detectedNames_) {
      if (!joined.empty()) joined += '|';
      joined += name;
    }
  } catch (...) {
    joined.clear();
  }
  unlock();
  return joined;
}

std::set<std::string> AndroidEventList::detectedNames() {
  std::set<std::string> copy;
  if (!readLock()) return copy;
  try {
    copy = detectedNames_;
  } catch (...) {
    copy.clear();
  }
  unlock();
  return copy;
}

std::set<uint32_t> AndroidEventList::emulatorCodes() {
  std::set<uint32_t> copy;
  if (!readLock()) return copy;
  try {
    copy = emulatorCodes_;
  } catch (...) {
    copy.clear();
  }
  unlock();
  return copy;
}

std::string AndroidEventList::k3211Text() {
  std::string copy;
  if (!readLock()) return copy;
  try {
    copy = k3211Text_;
  } catch (...) {
    copy.clear();
  }
  unlock();
  return copy;
}

bool AndroidEventList::k142Flag() {
  if (!readLock()) return false;
  const bool flag = k142Flag_;
  unlock();
  return flag;
}

std::map<std::string, std::string> AndroidEventList::derived() {
  std::map<std::string, std::string> copy;
  if (!readLock()) return copy;
  try {
    copy = derived_;
  } catch (...) {
    copy.clear();
  }
  unlock();
  return copy;
}

void AndroidEventList::mergeDerivedInto(CollectedData& data) {
  if (!readLock()) return;
  try {
    for (const auto& kv : derived_) data[kv.first] = kv.second;
  } catch (...) {
  }
  unlock();
}

void AndroidEventList::mergeDerivedIntoJson(JsonValue& object) {
  if (!readLock()) return;
  try {
    // A null value becomes an object; any other kind of value is left alone.
    if (object.isNull() || object.isObject()) {
      for (const auto& kv : derived_) object.set(kv.first, jsonString(kv.second));
    }
  } catch (...) {
  }
  unlock();
}

bool AndroidEventList::phoneCallRecentAt(int64_t nowMs) const {
  const int64_t mark = phoneCallMs();
  if (mark == 0) return false;
  return static_cast<uint64_t>(nowMs) - static_cast<uint64_t>(mark) < kPhoneCallWindowMs;
}

}  // namespace risk
