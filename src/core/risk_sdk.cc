#include "core/risk_sdk.h"

#include <set>

#include "core/options.h"
#include "core/risk_app.h"
#include "crypto/block_cipher.h"
#include "crypto/encoding.h"
#include "events/event_list.h"
#include "platform/clock.h"
#include "risk_config.h"

namespace risk {

RiskSdk::RiskSdk() = default;

RiskSdk::~RiskSdk() {
  // Only tests destroy SDK objects; in the library it lives as long as the
  // process does.
  MutexLock lock(appsMutex_);
  for (auto& entry : apps_) delete entry.second;
  apps_.clear();
  delete events_;
  events_ = nullptr;
}

RiskApp& RiskSdk::appFor(const std::string& appKey) {
  RiskApp* last = lastApp_.load(std::memory_order_acquire);
  if (last != nullptr && last->appKey() == appKey) return *last;
  MutexLock lock(appsMutex_);
  auto it = apps_.find(appKey);
  if (it == apps_.end()) {
    it = apps_.emplace(appKey, createApp(appKey)).first;
  }
  lastApp_.store(it->second, std::memory_order_release);
  return *it->second;
}

size_t RiskSdk::appCount() {
  MutexLock lock(appsMutex_);
  return apps_.size();
}

RiskApp* RiskSdk::createApp(const std::string& appKey) { return new RiskApp(appKey, this); }

bool RiskSdk::broadcastEvent(int32_t type, int32_t code, const char* message) {
  std::vector<RiskApp*> targets;
  {
    MutexLock lock(appsMutex_);
    targets.reserve(apps_.size());
    for (auto& entry : apps_) targets.push_back(entry.second);
  }
  // The copied pointers stay valid without the lock because contexts are deleted only in the
  // destructor. An onEvent may thus call appFor; a context created after the copy misses this
  // event.
  for (RiskApp* app : targets) app->onEvent(type, code, message);
  return true;
}

EventList::BroadcastFn RiskSdk::broadcaster() {
  return [this](int32_t type, int32_t code, const char* message) {
    return broadcastEvent(type, code, message);
  };
}

EventList* RiskSdk::createEventList() { return new EventList(broadcaster()); }

void RiskSdk::setUp() {
  client_.clientKind = 1;
  // The virtual factory is called here and not in the constructor, where a subclass's override
  // would not be reached.
  events_ = createEventList();
}

void RiskSdk::registerCollector(const std::string& name, CollectorFn fn) {
  collectors_.add(name, std::move(fn));
}

namespace {

// The collector names that the "PRIVATE_BLACK" option denies: base64 of the
// AES-256-ECB encipherment of the names joined by "|".
std::set<std::string> denySet(const OptionMap& options) {
  // An absent option, or an empty result from decoding or deciphering, leaves the set empty, so no
  // collector is denied.
  std::set<std::string> denied;
  const std::string encoded = optionValue(options, "PRIVATE_BLACK");
  if (encoded.empty()) return denied;
  const std::string cipher = base64Decode(encoded);
  if (cipher.empty()) return denied;
  static const char kKey[] = RISK_DENY_LIST_KEY;
  // The size less one leaves out the literal's closing NUL, which is not part of the key.
  const std::string plain = AES_ECB_Decrypt_pkcs7unpadding(reinterpret_cast<const uint8_t*>(kKey),
                                                           sizeof(kKey) - 1, cipher);
  if (plain.empty()) return denied;
  size_t start = 0;
  while (true) {
    const size_t bar = plain.find('|', start);
    // The piece after the last bar is added before the loop ends, so "a|b" gives "a" and "b".
    // "a||b" also adds an empty name, which matches only a collector registered without a name.
    denied.insert(plain.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return denied;
}

}  // namespace

void RiskSdk::collect(RiskApp& app, const OptionMap& options, CollectedData& data) {
  const std::set<std::string> denied = denySet(options);
  const int64_t start = nowMillis();
  for (const CollectorEntry& entry : collectors_.entries()) {
    if (denied.count(entry.name) != 0) continue;
    if (entry.fn) entry.fn(app, data, entry.context);
  }
  // Written after the loop, so it covers the time of the collectors that ran and replaces any
  // value one of them stored under this name.
  data["K300"] = std::to_string(nowMillis() - start);
  for (const auto& option : options) {
    // An option "channel" is stored as "user_channel", while one such as "KEY_DELAY_MS_TIME" stays
    // out of the data.
    if (isUserOption(option.first)) data["user_" + option.first] = option.second;
  }
}

std::string RiskSdk::readValue(const std::string& key) { return loadValue(key); }

void RiskSdk::writeValue(const std::string& key, const std::string& value) {
  storeValue(key, value);
}

std::string RiskSdk::loadValue(const std::string&) { return std::string(); }

void RiskSdk::storeValue(const std::string&, const std::string&) {}

std::unique_ptr<HttpReply> RiskSdk::post(const std::string&, const std::string&) { return nullptr; }

}  // namespace risk
