// The ResponseEnvelope / TokenBody unpack of a token reply over arbitrary
// bytes: never crashes, and a token is handed out only with code 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wire/token_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  int32_t status = 0, kind = 0;
  std::string token = "unset";
  const int32_t code = risk::unpackTokenReply(input, &status, &kind, &token);
  switch (code) {
    case risk::kTokenReplyOk:
      if (status != 0 || kind != 1002) std::abort();
      break;
    case risk::kTokenReplyEmpty:
    case risk::kTokenReplyUndecodable:
    case risk::kTokenReplyRefused:
    case risk::kTokenReplyBusy:
      if (token != "unset") std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
