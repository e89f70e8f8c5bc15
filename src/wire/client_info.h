// What the server is told about this client: the values of every request
// header and query string, copied out of the SDK object and the application
// context by the caller, and the host's HTTP post through which an exchange
// goes out. The wire code reads nothing else of the SDK.
#ifndef RISK_WIRE_CLIENT_INFO_H_
#define RISK_WIRE_CLIENT_INFO_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/types.h"

namespace risk {

struct ClientInfo {
  std::string appKey;
  std::string packageName;
  std::string sdkVersion;
  std::string hostText;
  std::string apiLevelText;
  int64_t hostNumber = 0;
  uint32_t osType = 0;
  int32_t clientKind = 0;
};

// Posts one body to one address; null when the host gave no reply. Called on
// the exchanging thread.
using PostFn =
    std::function<std::unique_ptr<HttpReply>(const std::string& url, const std::string& body)>;

}  // namespace risk

#endif  // RISK_WIRE_CLIENT_INFO_H_
