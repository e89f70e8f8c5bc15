// What the fuzz targets that reach the token-reply unpack check of its
// result, against a reading of the same bytes by the independent wire-format
// splitter of the tests (tests/wire/raw_proto.h): a code from the list, a
// token only with code 0, and on code 0 the status, kind and token that the
// bytes carry (the last occurrence of a field wins, as the wire format says);
// a token that is empty up to its first zero byte is the empty-token code,
// never code 0.
#ifndef RISK_FUZZ_TOKEN_REPLY_ORACLE_H_
#define RISK_FUZZ_TOKEN_REPLY_ORACLE_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "wire/raw_proto.h"
#include "wire/token_reply.h"

namespace risk {
namespace fuzz {

inline const test::RawField* lastField(const std::vector<test::RawField>& fields, uint32_t number) {
  const test::RawField* last = nullptr;
  for (const test::RawField& f : fields) {
    if (f.number == number) last = &f;
  }
  return last;
}

// Unpacks the reply and aborts on any result the bytes do not allow.
inline void checkTokenReply(const std::string& reply) {
  int32_t status = 0, kind = 0;
  std::string token = "unset";
  const int32_t code = unpackTokenReply(reply, &status, &kind, &token);
  if (reply.empty() != (code == kTokenReplyEmpty)) std::abort();
  // The status is written only when the envelope unpacked; -10006 is "busy"
  // whatever else the envelope holds.
  if ((status == kReplyStatusE10006) != (code == kTokenReplyBusy)) std::abort();
  switch (code) {
    case kTokenReplyOk:
      if (status != kReplyStatusOk || kind != kReplyKindDeviceToken) std::abort();
      if (token.empty()) std::abort();
      break;
    case kTokenReplyEmptyToken:
      if (status != kReplyStatusOk || kind != kReplyKindDeviceToken) std::abort();
      if (token != "unset") std::abort();
      break;
    case kTokenReplyEmpty:
    case kTokenReplyUndecodable:
    case kTokenReplyRefused:
    case kTokenReplyBusy:
      if (token != "unset") std::abort();
      return;
    default:
      std::abort();
  }
  // A reply that the splitter reads completely (it knows only varint and
  // length-delimited fields, so it may give up where protobuf-c does not).
  std::vector<test::RawField> fields;
  if (!test::splitFields(reply, &fields)) return;
  const test::RawField* kindField = lastField(fields, 1);
  const test::RawField* bodyField = lastField(fields, 2);
  const test::RawField* statusField = lastField(fields, 3);
  if (kindField == nullptr || bodyField == nullptr || statusField == nullptr) std::abort();
  if (kindField->wireType != 0 || statusField->wireType != 0 || bodyField->wireType != 2)
    std::abort();
  if (static_cast<int32_t>(static_cast<uint32_t>(kindField->varint)) != kind) std::abort();
  if (static_cast<int32_t>(static_cast<uint32_t>(statusField->varint)) != status) std::abort();
  std::vector<test::RawField> bodyFields;
  if (!test::splitFields(bodyField->bytes, &bodyFields)) return;
  const test::RawField* tokenField = lastField(bodyFields, 1);
  if (tokenField == nullptr && code == kTokenReplyEmptyToken) return;  // no token at all
  if (tokenField == nullptr || tokenField->wireType != 2) std::abort();
  // The token is handed out up to its first zero byte.
  const std::string expected = tokenField->bytes.substr(0, tokenField->bytes.find('\0'));
  if (code == kTokenReplyEmptyToken) {
    if (!expected.empty()) std::abort();
    return;
  }
  if (token != expected) std::abort();
}

}  // namespace fuzz
}  // namespace risk

#endif  // RISK_FUZZ_TOKEN_REPLY_ORACLE_H_
