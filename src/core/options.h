// Option store helpers: merging an app's options with the pairs of a call,
// and reading the known keys.
#ifndef RISK_CORE_OPTIONS_H_
#define RISK_CORE_OPTIONS_H_

#include <string>

#include "base/types.h"

namespace risk {

class RiskApp;

// The app's options overlaid with the call's options (the call wins).
OptionMap effectiveOptions(RiskApp& app, const OptionMap& callOptions);
// The value of name, or "" when absent.
std::string optionValue(const OptionMap& map, const std::string& name);
// True when name begins neither with "KEY_" nor with "PRIVATE_".
bool isUserOption(const std::string& name);
// "KEY_DELAY_MS_TIME" with atoi semantics: 5000 when absent or below 1,
// at most 30000.
int tokenWaitMillis(const OptionMap& map);

}  // namespace risk

#endif  // RISK_CORE_OPTIONS_H_
