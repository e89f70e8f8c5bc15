// The packed RequestEnvelope of a token request: the collected device data
// as a KeyValueList behind a ClientHeader that describes this client.
#ifndef RISK_WIRE_TOKEN_REQUEST_H_
#define RISK_WIRE_TOKEN_REQUEST_H_

#include <string>

#include "core/types.h"

namespace risk {

class RiskApp;

// Entries with an empty value are left out; the others go in key order. The
// header comes from the app's SDK object and the app's key. Never fails.
std::string buildTokenRequest(RiskApp& app, const CollectedData& collected);

}  // namespace risk

#endif  // RISK_WIRE_TOKEN_REQUEST_H_
