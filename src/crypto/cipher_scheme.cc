/*
 * Derives a key from the seed and ties it to a set of cipher and digest functions.
 * createCipherScheme picks the scheme from the options, and its constructor computes the key once.
 * After that encrypt and decrypt use derivedKey, while sign mixes in the seed itself.
 */
#include "crypto/cipher_scheme.h"

#include "crypto/block_cipher.h"
#include "crypto/digest.h"
#include "crypto/stream_ciphers.h"
#include "platform/log.h"

namespace risk {
namespace {

constexpr size_t kSm4KeyLength = 16;

// Both key derivations start from this text ("ab" gives "ababab"), so changing it changes the keys
// of both schemes and breaks agreement with the other side.
std::string threeTimes(const std::string& seed) { return seed + seed + seed; }

// sha1Hex is lowercase already; the key text is 40 hexadecimal characters, of
// which XXTEA reads the first 16.
std::string legacyKey(const std::string& seed) { return sha1Hex(threeTimes(seed)); }

std::string guoMiKey(const std::string& seed) {
  // SM3 yields 32 bytes, of which the first 16 become the SM4 key.
  return sm3Raw(threeTimes(seed)).substr(0, kSm4KeyLength);
}

}  // namespace

LegacyScheme::LegacyScheme(const std::string& seed) : CipherScheme(1, legacyKey(seed), seed) {}

std::string LegacyScheme::encrypt(const std::string& data) const {
  return xxteaEncrypt(data, derivedKey);
}

std::string LegacyScheme::decrypt(const std::string& data) const {
  return xxteaDecrypt(data, derivedKey);
}

std::string LegacyScheme::sign(const std::string& data) const { return md5Hex(seed + data + seed); }

GuoMiCipherScheme::GuoMiCipherScheme(const std::string& seed)
    : CipherScheme(0, guoMiKey(seed), seed) {}

std::string GuoMiCipherScheme::encrypt(const std::string& data) const {
  // The SM4 functions read 16 key bytes whatever length is passed; guoMiKey guarantees that many.
  return SM4_ECB_Encrypt_pkcs7padding(reinterpret_cast<const uint8_t*>(derivedKey.data()),
                                      derivedKey.size(), data);
}

std::string GuoMiCipherScheme::decrypt(const std::string& data) const {
  return SM4_ECB_Decrypt_pkcs7unpadding(reinterpret_cast<const uint8_t*>(derivedKey.data()),
                                        derivedKey.size(), data);
}

std::string GuoMiCipherScheme::sign(const std::string& data) const {
  return sm3Hex(seed + data + seed);
}

std::unique_ptr<CipherScheme> createCipherScheme(const OptionMap& options,
                                                 const std::string& seed) {
  const auto it = options.find("KEY_MANAGER_ALGORITHM");
  if (it != options.end()) {
    const std::string& alg = it->second;
    // The match is exact and case-sensitive: "GM" takes the warning path and ends up with
    // LegacyScheme.
    if (alg == "gm") {
      return std::make_unique<GuoMiCipherScheme>(seed);
    }
    if (!alg.empty() && alg != "legacy") {
      RiskLog(kLogWarn, "the alg %s is not support, fall back to LEGACY", alg.c_str());
    }
  }
  return std::make_unique<LegacyScheme>(seed);
}

}  // namespace risk
