// Plain records shared by every subsystem: option maps, collected data, the
// HTTP reply of the host's post, and the token record.
#ifndef RISK_BASE_TYPES_H_
#define RISK_BASE_TYPES_H_

#include <cstdint>
#include <map>
#include <string>

namespace risk {

// Option name -> value, ordered by the bytes of the name. Names starting with
// "KEY_" or "PRIVATE_" are settings; all others are user values.
using OptionMap = std::map<std::string, std::string>;

// Collected device data: "K<digits>[-s|-md5|-1]" or "user_<option>" -> value.
using CollectedData = std::map<std::string, std::string>;

// One HTTP post made by the Java layer.
struct HttpReply {
  int32_t status = 0;
  std::string body;
};

enum TokenState : int32_t {
  TOKEN_NONE = 0,
  TOKEN_FROM_SERVER = 1,
  TOKEN_FROM_STORE = 2,
  TOKEN_DEGRADED = 3,
};

// The device token of an application as handed out: its state, text, the
// wall-clock time (milliseconds since the epoch, compared as unsigned) after
// which it is no longer handed out, and the failure code behind a degrade
// token (0 otherwise).
struct TokenRecord {
  TokenState state = TOKEN_NONE;
  std::string token;
  uint64_t expiryMs = 0;
  int32_t errorCode = 0;

  // Not degraded, a non-empty text, and nowMs before the expiry.
  bool isUsable(uint64_t nowMs) const {
    return state != TOKEN_DEGRADED && !token.empty() && nowMs < expiryMs;
  }
};

// Event types of the risk-event list.
enum EventType : int32_t {
  EVENT_DEBUG = 1,
  EVENT_ENV = 2,
  EVENT_EMULATOR = 3,
  EVENT_FLAW_JANUS = 4,
  EVENT_INJECT = 5,
  EVENT_MEMDUMP = 6,
  EVENT_MULTIRUN = 7,
  EVENT_ROOT = 8,
  EVENT_VIRTUAL_APP = 9,
  EVENT_JAVA_STATE = 1000,
};

}  // namespace risk

#endif  // RISK_BASE_TYPES_H_
