// CipherScheme: enciphers request bodies, deciphers replies and signs
// requests for one server exchange. LegacyScheme: XXTEA and MD5;
// GuoMiCipherScheme: SM4 and SM3. Both derive their key from the seed (the
// application key). Schemes are immutable and used by one thread.
#ifndef RISK_CRYPTO_CIPHER_SCHEME_H_
#define RISK_CRYPTO_CIPHER_SCHEME_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/types.h"

namespace risk {

class CipherScheme {
 public:
  virtual std::string encrypt(const std::string& data) const = 0;
  virtual std::string decrypt(const std::string& data) const = 0;
  // Lowercase hexadecimal digest of seed + data + seed.
  virtual std::string sign(const std::string& data) const = 0;
  virtual ~CipherScheme() = default;

  const int32_t isLegacy;
  const std::string derivedKey;
  const std::string seed;

 protected:
  CipherScheme(int32_t legacy, std::string key, std::string seedText)
      : isLegacy(legacy), derivedKey(std::move(key)), seed(std::move(seedText)) {}
};

class LegacyScheme : public CipherScheme {
 public:
  explicit LegacyScheme(const std::string& seed);
  std::string encrypt(const std::string& data) const override;
  std::string decrypt(const std::string& data) const override;
  std::string sign(const std::string& data) const override;
};

class GuoMiCipherScheme : public CipherScheme {
 public:
  explicit GuoMiCipherScheme(const std::string& seed);
  std::string encrypt(const std::string& data) const override;
  std::string decrypt(const std::string& data) const override;
  std::string sign(const std::string& data) const override;
};

// "KEY_MANAGER_ALGORITHM": "gm" -> GuoMiCipherScheme; absent, "" or "legacy"
// -> LegacyScheme; anything else -> LegacyScheme with a warning.
std::unique_ptr<CipherScheme> createCipherScheme(const OptionMap& options, const std::string& seed);

}  // namespace risk

#endif  // RISK_CRYPTO_CIPHER_SCHEME_H_
