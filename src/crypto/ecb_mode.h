// ECB mode with PKCS#7 padding, shared by AES and SM4. Internal to crypto:
// the public face is block_cipher.h.
//
// A BlockFunction transforms whole 16-byte blocks under one expanded key that
// its caller owns for the length of the call. The loops hand it a run of
// complete blocks at once (length a multiple of 16); every block is
// transformed on its own, in order, to the same offset of the output, so the
// result is exactly that of calling it block by block. Letting it see several
// blocks lets an implementation keep more than one block in flight.
#ifndef RISK_CRYPTO_ECB_MODE_H_
#define RISK_CRYPTO_ECB_MODE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace risk {

constexpr size_t kCipherBlockSize = 16;

struct BlockFunction {
  // in and out may be the same buffer but must not overlap otherwise.
  using Transform = void (*)(const void* context, const uint8_t* in, uint8_t* out, size_t length);

  Transform transform;
  const void* context;

  void operator()(const uint8_t* in, uint8_t* out, size_t length) const {
    transform(context, in, out, length);
  }
};

// Output length (n + 16) rounded down to a multiple of 16: the whole blocks
// of the input, then one block of the remaining r bytes filled with 16 - r
// bytes of value 16 - r.
std::string ecbEncryptPkcs7(const std::string& plaintext, const BlockFunction& block);

// "" when the input is empty or not a multiple of 16 long, or when the last
// deciphered byte v is above 16. Otherwise the deciphered data less its last
// v bytes; only that byte is examined, so v = 0 removes nothing.
std::string ecbDecryptPkcs7(const std::string& ciphertext, const BlockFunction& block);

}  // namespace risk

#endif  // RISK_CRYPTO_ECB_MODE_H_
