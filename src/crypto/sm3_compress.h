// The SM3 compression function, internal to crypto (sm3Raw in digest.h is the
// public face), in several builds chosen at run time; all compute the same
// function, and tests call each build the processor supports to show it.
//
// - Portable and Bmi2 (sm3.cc): one source compiled twice, for any processor
//   and with the BMI1/BMI2 instructions (non-destructive rotations). The
//   message expansion runs on the fly beside the rounds.
// - Sse2, Avx2 and Avx512 (sm3_vector.cc): the message words of 4 (SSE2) or
//   8 (AVX2, AVX-512VL) blocks are expanded at once in vector registers, one
//   block per lane, ahead of the rounds, which then only read them. Avx2 and
//   Avx512 also use BMI2 in the rounds; Avx512 uses the 256-bit registers
//   only, with AVX-512VL's rotations and three-way exclusive or.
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
// Only when cpuHasSse2(). Off x86 it is the portable build.
void sm3CompressSse2(uint32_t state[8], const uint8_t* p, size_t blocks);
// Only when cpuHasAvx2() and cpuHasBmi2(). Off x86 it is the portable build.
void sm3CompressAvx2(uint32_t state[8], const uint8_t* p, size_t blocks);
// Only when cpuHasAvx512Vl(), cpuHasAvx2() and cpuHasBmi2(). Off x86 it is
// the portable build.
void sm3CompressAvx512(uint32_t state[8], const uint8_t* p, size_t blocks);

}  // namespace crypto_internal
}  // namespace risk

#endif  // RISK_CRYPTO_SM3_COMPRESS_H_
