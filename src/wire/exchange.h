// The one path by which both server exchanges (device token, situation
// report) are signed, zipped, enciphered, posted through the host's post and
// decoded; and the derivation of server addresses from the options.
// Everything here runs on the calling thread and keeps nothing between calls.
#ifndef RISK_WIRE_EXCHANGE_H_
#define RISK_WIRE_EXCHANGE_H_

#include <cstdint>
#include <string>

#include "wire/client_info.h"

namespace risk {

class CipherScheme;

enum ExchangeCode : int32_t {
  kExchangeOk = 0,
  kExchangeNoReply = -1001,
  kExchangeNotDeciphered = -1002,
  kExchangeNotUnzipped = -1003,
};

inline constexpr const char kTokenPath[] = "/udid/m1";
inline constexpr const char kSituationPath[] = "/udid/sa-m";

// Empty value: "https://" + the default host + path. A value with exactly two
// "/" (scheme and host only): value + path. Anything else: value unchanged.
std::string resolveServerUrl(const std::string& value, const std::string& path);
// Letters, digits and "-._~" as they are, space as "+", every other byte as
// "%" and two upper-case hexadecimal digits.
std::string urlEncode(const std::string& text);
// On kExchangeOk *reply holds the deciphered, unzipped reply body; on any
// other code it is left alone. The HTTP status of the reply is not examined.
// The caller keeps the scheme and uses it for nothing else meanwhile.
// The query names client.appKey, client.packageName and client.sdkVersion.
// kExchangeNoReply without posting anything when `post` is empty or the body
// cannot be zipped (see zipCompress).
int32_t exchangeWithServer(const ClientInfo& client, const PostFn& post, const std::string& url,
                           const std::string& body, const CipherScheme& scheme, std::string* reply);

}  // namespace risk

#endif  // RISK_WIRE_EXCHANGE_H_
