/*
 * Builds request addresses and performs one complete request and reply with the server. The body
 * is zipped and then enciphered on the way out, and the reply is deciphered and then unzipped on
 * the way back, so the two orders mirror each other. An empty string from a zip or decipher step
 * counts as failure and ends the exchange with a code naming the stage.
 */
#include "wire/exchange.h"

#include <algorithm>
#include <memory>

#include "base/types.h"
#include "crypto/cipher_scheme.h"
#include "platform/log.h"
#include "risk_config.h"
#include "wire/zip_container.h"

namespace risk {

std::string resolveServerUrl(const std::string& value, const std::string& path) {
  if (value.empty()) return std::string("https://") + RISK_DEFAULT_SERVER_HOST + path;
  // A trailing slash after the host makes three, so such a value is used as it stands and path is
  // not added.
  if (std::count(value.begin(), value.end(), '/') == 2) return value + path;
  return value;
}

std::string urlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Reading bytes as unsigned keeps c >> 4 within 0 to 15 above 127 too: 0xE4 becomes %E4.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

int32_t exchangeWithServer(const ClientInfo& client, const PostFn& post, const std::string& url,
                           const std::string& body, const CipherScheme& scheme,
                           std::string* reply) {
  if (!post) return kExchangeNoReply;
  const std::string archive = zipCompress(body);
  if (archive.empty()) {
    // Nothing worth posting: the server would get an empty or padding-only
    // body under the full body's signature.
    RiskLog(kLogWarn, "fail to zip request of %zu bytes", body.size());
    return kExchangeNoReply;
  }
  // The signature is taken over the plain body, before zipping, while the payload carries the
  // enciphered archive.
  const std::string signature = scheme.sign(body);
  const std::string payload = scheme.encrypt(archive);

  std::string address = url;
  address += "?sign=";
  address += urlEncode(signature);
  address += "&appKey=";
  address += urlEncode(client.appKey);
  address += "&app=";
  address += urlEncode(client.packageName);
  address += "&version=";
  address += urlEncode(client.sdkVersion);
  if (scheme.isLegacy == 0) {
    address += "&alg=";
    address += urlEncode("gm");
  }

  std::unique_ptr<HttpReply> response = post(address, payload);
  if (!response) return kExchangeNoReply;
  const std::string plain = scheme.decrypt(response->body);
  if (plain.empty()) return kExchangeNotDeciphered;
  std::string text = zipDecompress(plain);
  if (text.empty()) return kExchangeNotUnzipped;
  // A caller that needs only the code may pass null.
  if (reply != nullptr) *reply = std::move(text);
  return kExchangeOk;
}

}  // namespace risk
