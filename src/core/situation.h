// Situation reporting and scene export entry points used by the natives.
#ifndef RISK_CORE_SITUATION_H_
#define RISK_CORE_SITUATION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/types.h"

namespace risk {

class RiskApp;

// Schedules a report of the app after delayMs; the latest options win.
void scheduleSituationReport(RiskApp& app, uint64_t delayMs, std::unique_ptr<OptionMap> options);
// The enciphered scene record as base64 text.
std::string exportSceneData(RiskApp& app, const std::string& extra, const OptionMap& options);

}  // namespace risk

#endif  // RISK_CORE_SITUATION_H_
