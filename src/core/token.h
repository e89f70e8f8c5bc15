// Token acquisition entry points used by the native methods.
#ifndef RISK_CORE_TOKEN_H_
#define RISK_CORE_TOKEN_H_

#include "base/types.h"

namespace risk {

class RiskApp;

// A usable token from memory or the store, or a fresh fetch (bounded wait).
TokenRecord getToken(RiskApp& app, const OptionMap& options, bool skipClearCheck);
// A degrade token built locally from the request that a fetch would send.
TokenRecord degradeTokenNow(RiskApp& app, const OptionMap& options);

}  // namespace risk

#endif  // RISK_CORE_TOKEN_H_
