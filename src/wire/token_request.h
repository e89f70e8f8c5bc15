// The packed RequestEnvelope of a token request: the collected device data
// as a KeyValueList behind a ClientHeader that describes this client.
#ifndef RISK_WIRE_TOKEN_REQUEST_H_
#define RISK_WIRE_TOKEN_REQUEST_H_

#include <string>

#include "base/types.h"
#include "wire/client_info.h"

namespace risk {

// Entries with an empty value are left out; the others go in key order. The
// header describes `client`. Never fails.
std::string buildTokenRequest(const ClientInfo& client, const CollectedData& collected);

}  // namespace risk

#endif  // RISK_WIRE_TOKEN_REQUEST_H_
