// Situation reporting and the scene export of an application.
//
// Reports: scheduleSituationReport (Java threads) moves the app's deadline
// earlier and replaces the pending options under reportMutex, and starts the
// app's one reporting thread when none runs. That thread polls every 100 ms
// and, once the deadline has passed, returns the schedule to idle and runs
// one report (sendSituationReport) without any lock of its own: the token
// lookup, the device summary, the exchange and the stored values take their
// own locks. reportMutex is held only for the schedule's updates.
//
// The scene export runs entirely on the calling thread.
#ifndef RISK_CORE_SITUATION_H_
#define RISK_CORE_SITUATION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/types.h"

namespace risk {

class JsonValue;
class RiskApp;

// Stored entries of an application (under "<appKey>:").
inline constexpr char kSituationUpTimeEntry[] = "SITUATION_UP_TIME";
inline constexpr char kSituationErrorCountEntry[] = "SITUATION_ERROR_COUNT";
inline constexpr char kSceneEntry[] = "Scene";
// How often the reporting thread looks at the deadline.
inline constexpr uint32_t kReportPollMicros = 100000;

// Schedules a report of the app delayMs from now; the earliest deadline and
// the latest options win. Null options count as empty ones. delayMs is the
// Java caller's long: a negative one (2^63 and above here) is due at once; a
// sum past the largest time saturates (such a report is never due by itself).
void scheduleSituationReport(RiskApp& app, uint64_t delayMs, std::unique_ptr<OptionMap> options);

// Body of the reporting thread: waits for the deadline, then reports once.
void reportingThreadMain(RiskApp& app);

// One report with these options: token record, device summary, exchange with
// the situation address, the stored time and error count, the reply handed
// to the app (also an empty one). What RiskApp::sendSituationReport runs.
void runSituationReport(RiskApp& app, const OptionMap& options);

// The enciphered scene record: base64 of AES-256-ECB (PKCS#7) of the scene
// data's JSON text under the 32 lowercase hexadecimal characters of
// md5(appKey + extra + appKey).
std::string exportSceneData(RiskApp& app, const std::string& extra, const OptionMap& options);

// The key text of a scene export.
std::string sceneKeyText(const std::string& appKey, const std::string& extra);

}  // namespace risk

#endif  // RISK_CORE_SITUATION_H_
