#include "core/token.h"

namespace risk {

// Token acquisition arrives with the token subsystem; until then there is no
// token to hand out.
TokenRecord getToken(RiskApp&, const OptionMap&, bool) { return TokenRecord(); }

TokenRecord degradeTokenNow(RiskApp&, const OptionMap&) { return TokenRecord(); }

}  // namespace risk
