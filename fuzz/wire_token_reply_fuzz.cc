// The ResponseEnvelope / TokenBody unpack of a token reply over arbitrary
// bytes: never crashes, a token is handed out only with code 0, and what it
// hands out is what the bytes say (see token_reply_oracle.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "token_reply_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  risk::fuzz::checkTokenReply(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
