/*
 * Builds two JSON views of the device state: a summary returned as text, and scene members added
 * to a caller's object. Both read their input through a Reader, which turns absent sources into
 * empty values, and pass most of it through putString, which drops values without content. The
 * order of the writes matters, because a later set or merge can replace a member written earlier.
 */
#include "core/device_summary.h"

#include <cinttypes>
#include <cstdio>

#include "core/options.h"
#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "core/situation.h"
#include "core/token.h"
#include "events/android_event_list.h"
#include "events/privacy_mask.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"

namespace risk {

namespace {

// The host may answer with the word null as text, which is treated like no answer.
bool missing(const std::string& value) { return value.empty() || value == "null"; }

// The rule of every conditional member: an empty value or "null" is left out.
void putString(JsonValue& object, const std::string& key, const std::string& value) {
  // An empty key is dropped too, which matters for members merged from host JSON.
  if (key.empty() || missing(value)) return;
  object.set(key, JsonValue(value));
}

// The string members of a host's JSON object, each under the rule above;
// members of other kinds count as empty.
void mergeStringMembers(JsonValue& object, const std::string& text) {
  if (missing(text)) return;
  JsonValue parsed;
  // Text that does not parse, or that is an array or a plain value, adds nothing and leaves the
  // object as it was.
  if (!jsonParse(text, &parsed) || !parsed.isObject()) return;
  for (const auto& member : *parsed.object())
    putString(object, member.first, member.second.getString());
}

// Every member of a host's JSON object, of any kind, replacing earlier ones.
void mergeAllMembers(JsonValue& object, const std::string& text) {
  JsonValue parsed;
  if (text.empty() || !jsonParse(text, &parsed) || !parsed.isObject()) return;
  // The values can be moved out because parsed is local and is discarded afterwards.
  for (auto& member : *parsed.object()) object.set(member.first, std::move(member.second));
}

// The largest 64-bit value has 20 digits, so the text always fits with its NUL.
std::string decimal(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

// The sources, each absent one reading as empty.
class Reader {
 public:
  // Keeps a reference and not a copy, so the sources must outlive the reader.
  explicit Reader(const DeviceSources& s) : s_(s) {}

  std::string host(const char* method) const {
    return s_.hostText ? s_.hostText(method) : std::string();
  }
  // Any text counts as yes, even "null" or "false", unlike the rule in putString.
  bool hostSaysSomething(const char* method) const { return !host(method).empty(); }
  std::string androidId() const { return s_.androidId ? s_.androidId() : std::string(); }
  std::string macAddress() const { return s_.macAddress ? s_.macAddress() : std::string(); }
  std::string remoteTool() const { return s_.remoteToolName ? s_.remoteToolName() : std::string(); }
  std::string property(const char* name) const {
    return s_.property ? s_.property(name) : std::string();
  }

  bool phoneCallRecent() const { return s_.events != nullptr && s_.events->phoneCallRecent(); }
  std::string detectedNames() const {
    return s_.events ? s_.events->detectedNamesJoined() : std::string();
  }
  std::string k3211Text() const { return s_.events ? s_.events->k3211Text() : std::string(); }
  std::string eventsJson() const { return s_.events ? s_.events->eventsJson() : std::string(); }
  void mergeDerived(JsonValue& object) const {
    if (s_.events != nullptr) s_.events->mergeDerivedIntoJson(object);
  }

 private:
  const DeviceSources& s_;
};

// The pair of the remote-desktop state text: a flag and its text.
void putK3211(JsonValue& object, const std::string& text) {
  // Without a text neither member is written, so the flag never appears for an empty state.
  if (text.empty()) return;
  object.set("K3211", JsonValue("true"));
  putString(object, "K3211-s", text);
}

}  // namespace

// Writes the members in a fixed order and dumps them to text at the end. Conditional members are
// simply absent when there is nothing to say, whereas scene, the report time and the failure count
// are always set, even if empty.
std::string buildDeviceSummary(RiskApp& app, const TokenRecord& record,
                               const DeviceSources& sources) {
  const Reader in(sources);
  JsonValue summary(JsonKind::kObject);
  summary.set("os_type", JsonValue(decimal(app.sdk()->clientValues().osType)));
  // Only a token usable at this moment is reported; otherwise steadId is not set here and the case
  // is logged.
  if (record.isUsable(static_cast<uint64_t>(nowMillis()))) {
    summary.set("steadId", JsonValue(record.token));
  } else {
    RiskLog(kLogError, "degrade token detected");
  }
  if (in.phoneCallRecent()) summary.set("isPhoneCallWithinFM", JsonValue("1"));
  putString(summary, "android_id", in.androidId());
  putString(summary, "macAddress", in.macAddress());
  putString(summary, "isProxy", in.host("fd7fd33"));
  putString(summary, "vpn", in.host("f4bb4fd"));
  putString(summary, "deviceType", in.property("ro.product.model"));
  putString(summary, "producer", in.property("ro.product.brand"));
  putString(summary, "build_fingerprint", in.host("fee4375"));
  putString(summary, "version", app.sdk()->clientValues().sdkVersion);
  putString(summary, "http_agent", in.host("f7404f8"));
  putString(summary, "isFrameAttack", in.detectedNames());
  putString(summary, "isAdbDebug", in.host("f85b388"));
  // Only the fact that a tool was found is reported, not its name.
  if (!in.remoteTool().empty()) summary.set("isScreenRead", JsonValue("true"));
  putK3211(summary, in.k3211Text());
  if (in.hostSaysSomething("fbabaa8")) summary.set("isCloudPhone", JsonValue("true"));
  if (in.hostSaysSomething("f4f0bb3")) summary.set("isCloudSimulator", JsonValue("true"));
  if (in.hostSaysSomething("fb417f2")) summary.set("isGroupControl", JsonValue("true"));
  putString(summary, "isVirtualApp", in.host("f28933f"));
  putString(summary, "isBatteryCharge", in.host("fa7a091"));
  if (in.hostSaysSomething("f88e8c0")) summary.set("isFasten", JsonValue("true"));
  putString(summary, "isSimulateGPS", in.host("f7188e1"));
  putString(summary, "isApkDebuggable", in.host("f815fea"));
  // This merge can replace any member above it. The members set below come later and so win over
  // the host's values.
  mergeAllMembers(summary, in.host("fc98f3d"));

  const std::string scene = app.loadEntry(kSceneEntry);
  summary.set("scene", JsonValue(scene.empty() ? std::string("default") : scene));
  const std::string reportTime = app.loadEntry(kSituationUpTimeEntry);
  const std::string failures = app.loadEntry(kSituationErrorCountEntry);
  summary.set("last_report_time", JsonValue(reportTime));
  summary.set("last_fail_times", JsonValue(failures));
  // The failure count and the report time each appear under two names, filled from one read so
  // that the pairs agree.
  summary.set("K3001", JsonValue(failures));
  summary.set("K3002", JsonValue(reportTime));
  summary.set("is_active", JsonValue("true"));
  in.mergeDerived(summary);
  // These merges follow the fixed members, so a non-empty string from the host can still replace
  // one of them, while an empty one cannot erase it.
  mergeStringMembers(summary, in.host("f822f4e"));
  mergeStringMembers(summary, in.host("f13a96a"));
  putString(summary, "K333", in.host("f664d69"));
  putString(summary, "K350", in.eventsJson());
  return jsonDump(summary);
}

// Adds to the object the caller passes in, so members already there stay unless a key below
// replaces them.
void buildSceneJson(RiskApp& app, const OptionMap& options, JsonValue& scene,
                    const DeviceSources& sources) {
  // A null value becomes an empty object. Any other kind that is not an object is left untouched
  // by the next line.
  if (scene.isNull()) scene = JsonValue(JsonKind::kObject);
  if (!scene.isObject()) return;
  const Reader in(sources);
  const TokenRecord record = getToken(app, options, true);
  // Taken once, after the token is fetched, so the validity test and the reported timestamp use
  // the same instant.
  const uint64_t now = static_cast<uint64_t>(nowMillis());
  // A degraded token is accepted here as well, where the summary asks only whether the token is
  // usable.
  if (record.isUsable(now) || record.state == TOKEN_DEGRADED)
    scene.set("steadId", JsonValue(record.token));
  scene.set("timestamp", JsonValue(decimal(now)));
  const std::string sceneName = app.loadEntry(kSceneEntry);
  scene.set("K3000", JsonValue(sceneName.empty() ? std::string("default") : sceneName));
  for (const auto& option : options) {
    // The prefix keeps a caller's option from colliding with the fixed keys: an option named K3000
    // becomes user_K3000.
    if (isUserOption(option.first)) scene.set("user_" + option.first, JsonValue(option.second));
  }
  scene.set("K3002", JsonValue(app.loadEntry(kSituationUpTimeEntry)));
  scene.set("os_type", JsonValue(decimal(app.sdk()->clientValues().osType)));
  putString(scene, "K56", in.androidId());
  putString(scene, "K77", in.macAddress());
  static const struct {
    const char* key;
    const char* method;
  } kHostMembers[] = {
      {"K13", "fee4375"},  {"K70", "fd7fd33"},  {"K72", "f4bb4fd"},
      {"K100", "f7404f8"}, {"K320", "f85b388"}, {"K325", "f28933f"},
      {"K326", "fa7a091"}, {"K328", "f7188e1"}, {"K329", "f815fea"},
  };
  // Each host answer goes through putString, so a method with no answer leaves its key out.
  for (const auto& member : kHostMembers) putString(scene, member.key, in.host(member.method));
  putString(scene, "K18", in.property("ro.product.model"));
  putString(scene, "K19", in.property("ro.product.brand"));
  putString(scene, "K137", in.property("ro.debuggable"));
  putString(scene, "K8", app.sdk()->clientValues().sdkVersion);
  putString(scene, "K139", in.detectedNames());
  if (!in.remoteTool().empty()) scene.set("K321", JsonValue("true"));
  putK3211(scene, in.k3211Text());
  static const struct {
    const char* key;
    const char* method;
  } kFlagMembers[] = {
      {"K322", "fbabaa8"}, {"K323", "f4f0bb3"}, {"K324", "fb417f2"}, {"K327", "f88e8c0"}};
  for (const auto& flag : kFlagMembers) {
    // The answer itself is dropped and only "true" is recorded; a missing key means that the host
    // returned nothing.
    if (in.hostSaysSomething(flag.method)) scene.set(flag.key, JsonValue("true"));
  }
  putString(scene, "K350", in.eventsJson());
  in.mergeDerived(scene);
  // Comes after the merge, so a recent call sets K340 to "1" whatever the merge put there.
  if (in.phoneCallRecent()) scene.set("K340", JsonValue("1"));
}

}  // namespace risk
