// The one path by which both server exchanges are signed, enciphered, posted
// and decoded; and the derivation of server addresses.
#ifndef RISK_WIRE_EXCHANGE_H_
#define RISK_WIRE_EXCHANGE_H_

#include <cstdint>
#include <string>

namespace risk {

class RiskApp;
class CipherScheme;

enum ExchangeCode : int32_t {
  kExchangeOk = 0,
  kExchangeNoReply = -1001,
  kExchangeNotDeciphered = -1002,
  kExchangeNotUnzipped = -1003,
};

inline constexpr const char kTokenPath[] = "/udid/m1";
inline constexpr const char kSituationPath[] = "/udid/sa-m";

std::string resolveServerUrl(const std::string& value, const std::string& path);
std::string urlEncode(const std::string& text);
// On kExchangeOk *reply holds the deciphered, unzipped reply body.
int32_t exchangeWithServer(RiskApp& app, const std::string& url, const std::string& body,
                           const CipherScheme& scheme, std::string* reply);

}  // namespace risk

#endif  // RISK_WIRE_EXCHANGE_H_
