// The SM3 compression function, internal to crypto (sm3Raw in digest.h is the
// public face). One source compiled twice: for any processor, and with the
// BMI1/BMI2 instructions (non-destructive rotations), chosen at run time.
// Tests call both builds to show they agree.
#ifndef RISK_CRYPTO_SM3_COMPRESS_H_
#define RISK_CRYPTO_SM3_COMPRESS_H_

#include <cstddef>
#include <cstdint>

namespace risk {
namespace crypto_internal {

// Fold `blocks` 64-byte blocks at p into the eight chaining words.
void sm3CompressPortable(uint32_t state[8], const uint8_t* p, size_t blocks);
// Only when cpuHasBmi2().
void sm3CompressBmi2(uint32_t state[8], const uint8_t* p, size_t blocks);

}  // namespace crypto_internal
}  // namespace risk

#endif  // RISK_CRYPTO_SM3_COMPRESS_H_
