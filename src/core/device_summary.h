// The device summary (the body of every situation report) and the scene data
// (the content of a scene export) of an application: JSON objects built from
// the token record, the stored values of the app, the event list and a
// series of host values.
//
// Both are built from a DeviceSources: the host's text getters, the two host
// values fetched once per process (under their privacy mask bits), the
// remote-control tool check, the system properties and the Android event
// list. AndroidRiskApp binds them to the Java host and the platform; tests
// bind fakes. Nothing here keeps state: each call builds afresh on the
// calling thread (the reporting thread for the summary, a Java thread for
// the scene), and each source takes its own locks.
#ifndef RISK_CORE_DEVICE_SUMMARY_H_
#define RISK_CORE_DEVICE_SUMMARY_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/thread_annotations.h"
#include "base/types.h"

namespace risk {

class AndroidEventList;
class JsonValue;
class RiskApp;

// Privacy mask bits of the two once-values.
inline constexpr uint64_t kAndroidIdMaskBit = 64;   // host method "fef56a0"
inline constexpr uint64_t kMacAddressMaskBit = 16;  // host method "f4770a0"

struct DeviceSources {
  // The text of a host getter ("()Ljava/lang/String;"); "" on any failure.
  std::function<std::string(const char* method)> hostText;
  // The once-value of host method "fef56a0" / "f4770a0" ("" when withheld).
  std::function<std::string()> androidId;
  std::function<std::string()> macAddress;
  // The short name of the remote-control tool found, or "".
  std::function<std::string()> remoteToolName;
  // A system property; "" when it does not exist.
  std::function<std::string(const char* name)> property;
  // The event list; null reads as a list without events.
  AndroidEventList* events = nullptr;
};

// The summary's JSON text for this token record (logs "degrade token
// detected" when the record is not usable now).
std::string buildDeviceSummary(RiskApp& app, const TokenRecord& record,
                               const DeviceSources& sources);

// Fills the scene data into scene (an object, or null which becomes one);
// the token record comes from getToken (options, skipClearCheck = true).
void buildSceneJson(RiskApp& app, const OptionMap& options, JsonValue& scene,
                    const DeviceSources& sources);

}  // namespace risk

#endif  // RISK_CORE_DEVICE_SUMMARY_H_
