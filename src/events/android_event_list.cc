// The Android event list: folding, Java-gated delivery and derived values.
#include "events/android_event_list.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "events/detected_names.h"
#include "platform/log.h"

namespace risk {

namespace {

// Set order is numeric, so the text is too: codes 100, 9 and 20 give "9|20|100". An empty set
// gives "".
std::string joinedEmulatorCodes(const std::set<uint32_t>& codes) {
  std::string joined;
  for (uint32_t c : codes) {
    if (!joined.empty()) joined += '|';
    joined += std::to_string(c);
  }
  return joined;
}

// False (and logged) when a query could not take the read lock.
bool readable(const ReaderLock& guard) {
  if (guard.held()) return true;
  RiskLog(kLogWarn, "event list fail to rdlock");
  return false;
}

}  // namespace

AndroidEventList::AndroidEventList(BroadcastFn broadcast, HostBridge& host)
    : EventList(std::move(broadcast)), host_(host) {}

void AndroidEventList::noteEmulatorCode(uint32_t code) {
  // At the bound the set is never empty, so rbegin() is valid. With codes 1 to 128 kept, 128 and
  // 500 return at once, while 0 goes in and pushes 128 out.
  if (emulatorCodes_.size() >= kMaxEmulatorCodes) {
    if (code >= *emulatorCodes_.rbegin()) return;  // kept already, or above the kept ones
    // A code below the largest may be a repeat. Without this test the erase below would drop the
    // largest code although nothing was added.
    if (!emulatorCodes_.insert(code).second) return;
    emulatorCodes_.erase(std::prev(emulatorCodes_.end()));
    return;
  }
  emulatorCodes_.insert(code);
}

// The derived values are fixed strings assigned by key, so a repeated event leaves them as they
// were.
void AndroidEventList::onEventAdded(int32_t type, int32_t code, const char* message) {
  switch (type) {
    case EVENT_DEBUG:
      if (code == 17) k142Flag_ = true;
      derived_["K133"] = "8";
      break;
    case EVENT_EMULATOR:
      // The cast makes a negative code large: -1 becomes 4294967295, sorts last and is the first
      // to give way at the bound.
      noteEmulatorCode(static_cast<uint32_t>(code));
      break;
    case EVENT_FLAW_JANUS:
      derived_["K135"] = "10";
      break;
    case EVENT_INJECT:
    case EVENT_MEMDUMP: {
      const char* name = detectedToolName(type, code);
      // A code with no name in the table still sets "K131" or "K132" below.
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
      // Same key and value as for MULTIRUN, so the order of the two events does not matter.
      derived_["K134"] = "9";
      derived_["K240"] = "12";
      break;
    case EVENT_JAVA_STATE:
      if (code == 1) {
        phoneCallMs_.store(now(), std::memory_order_relaxed);
      } else if (code == 3 || code == 4) {
        // A null message replaces the earlier text with "".
        k3211Text_ = message != nullptr ? message : "";
      }
      break;
    default:
      break;
  }
}

// Scans to the end and lets a later match replace an earlier one, so the highest index wins;
// stopping at the first would return the oldest.
RiskEvent* AndroidEventList::find(int32_t type, int32_t code, const char* message) {
  RiskEvent* match = nullptr;
  const int32_t n = entryCount();
  for (int32_t i = 0; i < n; ++i) {
    RiskEvent& e = entryAt(i);
    if (e.type != type || e.code != code) continue;
    // An entry without text matches only for type 1000. For other types message must not be null,
    // as strcmp reads it.
    if (type != EVENT_JAVA_STATE && (e.msg == nullptr || std::strcmp(e.msg, message) != 0))
      continue;
    match = &e;
  }
  return match;
}

bool AndroidEventList::deliver(const EventHandover& event) {
  if (event.type != EVENT_JAVA_STATE && (event.delivered || event.handing)) {
    // Handed on already (it stays so), or being handed on by another thread,
    // which records its own result.
    return event.delivered;
  }
  // The scope lives until the base call has returned, so the whole hand-over runs attached.
  std::unique_ptr<HostScope> scope = host_.attach();
  if (!scope) return false;
  return EventList::deliver(event);
}

template <typename Fn>
void AndroidEventList::forEachDerived(Fn&& fn) {
  for (const auto& kv : derived_) fn(kv.first, kv.second);
  // With no codes the key is left out, so a merge keeps whatever "K130" its target already holds.
  if (!emulatorCodes_.empty()) fn(std::string("K130"), joinedEmulatorCodes(emulatorCodes_));
}

std::string AndroidEventList::detectedNamesJoined() {
  ReaderLock guard(lock_);
  if (!readable(guard)) return std::string();
  std::string joined;
  try {
    for (const std::string& name : detectedNames_) {
      if (!joined.empty()) joined += '|';
      joined += name;
    }
  } catch (...) {
    // A failure midway gives "" instead of a list cut short.
    joined.clear();
  }
  return joined;
}

std::set<std::string> AndroidEventList::detectedNames() {
  std::set<std::string> copy;
  ReaderLock guard(lock_);
  if (!readable(guard)) return copy;
  try {
    copy = detectedNames_;
  } catch (...) {
    copy.clear();
  }
  return copy;
}

std::set<uint32_t> AndroidEventList::emulatorCodes() {
  std::set<uint32_t> copy;
  ReaderLock guard(lock_);
  if (!readable(guard)) return copy;
  try {
    copy = emulatorCodes_;
  } catch (...) {
    copy.clear();
  }
  return copy;
}

std::string AndroidEventList::k3211Text() {
  std::string copy;
  ReaderLock guard(lock_);
  if (!readable(guard)) return copy;
  try {
    copy = k3211Text_;
  } catch (...) {
    copy.clear();
  }
  return copy;
}

// False also when the read lock could not be taken, so it does not prove that the flag is unset.
bool AndroidEventList::k142Flag() {
  ReaderLock guard(lock_);
  if (!readable(guard)) return false;
  return k142Flag_;
}

std::map<std::string, std::string> AndroidEventList::derived() {
  std::map<std::string, std::string> copy;
  ReaderLock guard(lock_);
  if (!readable(guard)) return copy;
  try {
    forEachDerived([&](const std::string& key, const std::string& value) { copy[key] = value; });
  } catch (...) {
    copy.clear();
  }
  return copy;
}

// Keys written before an exception stay in data, unlike derived(), which returns an empty map
// then.
void AndroidEventList::mergeDerivedInto(CollectedData& data) {
  ReaderLock guard(lock_);
  if (!readable(guard)) return;
  try {
    forEachDerived([&](const std::string& key, const std::string& value) { data[key] = value; });
  } catch (...) {
  }
}

void AndroidEventList::mergeDerivedIntoJson(JsonValue& object) {
  ReaderLock guard(lock_);
  if (!readable(guard)) return;
  try {
    // A null value becomes an object; any other kind of value is left alone.
    if (object.isNull() || object.isObject()) {
      forEachDerived([&](const std::string& key, const std::string& value) {
        object.set(key, jsonString(value));
      });
    }
  } catch (...) {
  }
}

bool AndroidEventList::phoneCallRecentAt(int64_t nowMs) const {
  // Read once, so that both tests see the same mark even if another thread stores a new one.
  const int64_t mark = phoneCallMs();
  if (mark == 0) return false;
  // With a mark of 1000, 300999 is recent and 301000 is not; 999 wraps round to 2^64 - 1 and is
  // not.
  return static_cast<uint64_t>(nowMs) - static_cast<uint64_t>(mark) < kPhoneCallWindowMs;
}

}  // namespace risk
