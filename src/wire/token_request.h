// The packed RequestEnvelope of a token request, and the unpacking of a reply.
#ifndef RISK_WIRE_TOKEN_REQUEST_H_
#define RISK_WIRE_TOKEN_REQUEST_H_

#include <string>

#include "core/types.h"

namespace risk {

class RiskApp;

std::string buildTokenRequest(RiskApp& app, const CollectedData& collected);

}  // namespace risk

#endif  // RISK_WIRE_TOKEN_REQUEST_H_
