// The whole reply path of a server exchange as exchangeWithServer runs it:
// the host's post answers, the reply is deciphered with the exchange's
// scheme, unzipped, and (as a token fetch does) unpacked. The fuzzed bytes
// are the archive; the target enciphers them with the scheme itself, so that
// mutations land past the cipher in minizip, zlib and protobuf-c.
//
// Input: one control byte, then the archive.
//   bit 0     scheme: 0 legacy (XXTEA), 1 gm (SM4)
//   bit 1     1: the bytes are the reply body as it is (not enciphered), to
//             reach the decipher failures
//   bits 2-3  application key (the seed of the scheme's key) from a table
// Checks: the exchange's code follows from what the archive is; an
// enciphered archive always deciphers; a reply handed out is the archive's
// entry; the request went out signed, zipped and enciphered; the unpack of
// the reply passes token_reply_oracle.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "crypto/cipher_scheme.h"
#include "token_reply_oracle.h"
#include "wire/exchange.h"
#include "wire/zip_container.h"

namespace {

const char* const kAppKeys[] = {"fuzz-app-key", "", "k", "\xff\xfe app key with bytes \x01"};
constexpr char kRequestBody[] = "request body of the fuzzed exchange";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const bool gm = (control & 1) != 0;
  const bool raw = (control & 2) != 0;
  const std::string seed = kAppKeys[(control >> 2) & 3];
  const std::string archive(reinterpret_cast<const char*>(data + 1), size - 1);

  std::unique_ptr<risk::CipherScheme> scheme;
  if (gm) {
    scheme = std::make_unique<risk::GuoMiCipherScheme>(seed);
  } else {
    scheme = std::make_unique<risk::LegacyScheme>(seed);
  }
  const std::string body = raw ? archive : scheme->encrypt(archive);

  risk::ClientInfo client;
  client.appKey = seed;
  client.packageName = "com.example.fuzz";
  client.sdkVersion = "v-fuzz";
  int posts = 0;
  std::string postedUrl, postedBody;
  const risk::PostFn post = [&](const std::string& url, const std::string& payload) {
    ++posts;
    postedUrl = url;
    postedBody = payload;
    auto reply = std::make_unique<risk::HttpReply>();
    reply->status = 200;
    reply->body = body;
    return reply;
  };

  std::string reply = "unset";
  const int32_t code = risk::exchangeWithServer(client, post, "https://fuzz.invalid/udid/m1",
                                                kRequestBody, *scheme, &reply);

  // The request: posted once, enciphered and zipped, signed in the query.
  if (posts != 1) std::abort();
  if (risk::zipDecompress(scheme->decrypt(postedBody)) != kRequestBody) std::abort();
  if (postedUrl.find("?sign=" + risk::urlEncode(scheme->sign(kRequestBody)) + "&") ==
      std::string::npos) {
    std::abort();
  }

  const std::string plain = raw ? scheme->decrypt(archive) : archive;
  switch (code) {
    case risk::kExchangeOk:
      if (reply.empty() || reply.size() > risk::kMaxUnzippedBytes) std::abort();
      if (reply != risk::zipDecompress(plain)) std::abort();
      risk::fuzz::checkTokenReply(reply);
      return 0;
    case risk::kExchangeNotDeciphered:
      if (!plain.empty()) std::abort();
      break;
    case risk::kExchangeNotUnzipped:
      if (plain.empty() || !risk::zipDecompress(plain).empty()) std::abort();
      break;
    default:
      std::abort();  // a reply was posted back: never "no reply"
  }
  if (reply != "unset") std::abort();
  return 0;
}
