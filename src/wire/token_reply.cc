#include "wire/token_reply.h"

#include <cstring>

#include "wire/risk_messages.pb-c.h"

namespace risk {
namespace {

// protobuf-c stores whatever number the wire carried in an enum member; in
// C++ reading a value outside the enumeration through the enum type is
// undefined, so the member is read as the 32-bit integer it is.
template <typename Enum>
int32_t enumValue(const Enum& member) {
  static_assert(sizeof(Enum) == sizeof(int32_t), "protobuf-c enums are int-sized");
  int32_t value;
  std::memcpy(&value, &member, sizeof value);
  return value;
}

}  // namespace

int32_t unpackTokenReply(const std::string& reply, int32_t* status, int32_t* kind,
                         std::string* token) {
  if (reply.empty()) return kTokenReplyEmpty;
  Risk__ResponseEnvelope* envelope = risk__response_envelope__unpack(
      nullptr, reply.size(), reinterpret_cast<const uint8_t*>(reply.data()));
  if (envelope == nullptr) return kTokenReplyUndecodable;

  const int32_t replyStatus = enumValue(envelope->status);
  const int32_t replyKind = enumValue(envelope->kind);
  if (status != nullptr) *status = replyStatus;
  if (kind != nullptr) *kind = replyKind;

  int32_t code;
  if (replyStatus == kReplyStatusE10006) {
    code = kTokenReplyBusy;
  } else if (replyStatus != kReplyStatusOk || replyKind != kReplyKindDeviceToken ||
             envelope->body.len == 0) {
    code = kTokenReplyRefused;
  } else {
    Risk__TokenBody* body =
        risk__token_body__unpack(nullptr, envelope->body.len, envelope->body.data);
    if (body == nullptr) {
      code = kTokenReplyUndecodable;
    } else if (body->token == nullptr || body->token[0] == '\0') {
      code = kTokenReplyEmptyToken;
      risk__token_body__free_unpacked(body, nullptr);
    } else {
      code = kTokenReplyOk;
      if (token != nullptr) *token = body->token;
      risk__token_body__free_unpacked(body, nullptr);
    }
  }
  risk__response_envelope__free_unpacked(envelope, nullptr);
  return code;
}

}  // namespace risk
