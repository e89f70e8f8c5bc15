// The built-in collectors of the SDK, registered in their fixed order.
#ifndef RISK_COLLECT_BUILTIN_COLLECTORS_H_
#define RISK_COLLECT_BUILTIN_COLLECTORS_H_

namespace risk {

class RiskSdk;

void registerBuiltinCollectors(RiskSdk& sdk);

}  // namespace risk

#endif  // RISK_COLLECT_BUILTIN_COLLECTORS_H_
