// Decoding of the plain (deciphered, unzipped) reply to a token request: a
// ResponseEnvelope whose body holds a TokenBody. The result codes are those
// of a token fetch; the caller logs and degrades on any of them.
#ifndef RISK_WIRE_TOKEN_REPLY_H_
#define RISK_WIRE_TOKEN_REPLY_H_

#include <cstdint>
#include <string>

namespace risk {

enum TokenReplyCode : int32_t {
  kTokenReplyOk = 0,
  kTokenReplyEmpty = -1004,        // the reply text is empty
  kTokenReplyUndecodable = -1005,  // no valid ResponseEnvelope, or its body no valid TokenBody
  kTokenReplyRefused = -1006,      // status not OK, kind not the device token, or body empty
  kTokenReplyEmptyToken = -1007,   // a valid TokenBody whose token text is empty (up to its
                                   // first zero byte): no token, so no success either
  kTokenReplyBusy = -1008,         // status -10006
};

inline constexpr int32_t kReplyStatusOk = 0;
inline constexpr int32_t kReplyStatusE10006 = -10006;
inline constexpr int32_t kReplyKindDeviceToken = 1002;

// Unpacks `reply`. *status and *kind (each may be null) receive the
// envelope's fields whenever the envelope itself unpacked; *token (may be
// null) receives the token, up to its first zero byte, only on kTokenReplyOk,
// which is never an empty token.
int32_t unpackTokenReply(const std::string& reply, int32_t* status, int32_t* kind,
                         std::string* token);

}  // namespace risk

#endif  // RISK_WIRE_TOKEN_REPLY_H_
