#include "core/situation.h"

namespace risk {

// Situation reporting arrives with the reporting subsystem; until then a
// schedule is accepted and dropped, and there is no scene record.
void scheduleSituationReport(RiskApp&, uint64_t, std::unique_ptr<OptionMap>) {}

std::string exportSceneData(RiskApp&, const std::string&, const OptionMap&) { return std::string(); }

}  // namespace risk
