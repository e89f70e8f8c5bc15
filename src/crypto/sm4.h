// SM4 block transform (GB/T 32907-2016, 128-bit key). Internal to crypto: the
// public face is block_cipher.h.
//
// Several engines compute the same transform; sm4Blocks picks the best one
// the processor supports (GFNI, else the AES instructions, else portable):
// - portable (sm4.cc), table driven: each round's S-box step and linear
//   transform are one lookup per byte into tables built at compile time.
//   Several blocks are kept in flight per call, because one block's 32
//   rounds form a single chain of dependent lookups.
// - AES instructions (sm4_aesni.cc): four blocks side by side in vector
//   registers, word i of each block in one register; the S-box of all
//   sixteen bytes at once through the AES S-box between two affine maps.
//   Needs SSSE3 and the AES instructions (cpuHasSsse3Aes()); built twice,
//   in the legacy SSE encoding and, for processors with AVX, in the VEX one.
// - AVX2 and GFNI (sm4_gfni.cc): eight blocks per register set, the S-box
//   of 32 bytes in two Galois-field instructions (cpuHasAvx2Gfni()).
#ifndef RISK_CRYPTO_SM4_H_
#define RISK_CRYPTO_SM4_H_

#include <cstddef>
#include <cstdint>

namespace risk {

// The 32 round keys, in forward order for enciphering and in reverse order for
// deciphering (the cipher is otherwise the same in both directions). Lives on
// the caller's stack for the length of one call.
struct Sm4KeySchedule {
  uint32_t rk[32];
};

// Reads exactly 16 key bytes.
void sm4ExpandKey(const uint8_t* key, bool forDecryption, Sm4KeySchedule* schedule);

// Transform length / 16 whole blocks (length a multiple of 16). in and out may
// be the same buffer but must not overlap otherwise. Runs of four blocks or
// more go to a vector engine where the processor has one; shorter ones to the
// portable engine.
void sm4Blocks(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out, size_t length);

// The engines themselves, same contract (tests compare them). The vector
// engines take any number of blocks; a last group that is not full is
// transformed through a padded copy.
void sm4BlocksPortable(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                       size_t length);
// Only when cpuHasSsse3Aes(). Off x86 these three are the portable engine.
void sm4BlocksAesNi(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out, size_t length);
// The VEX build: only when also cpuHasAvx().
void sm4BlocksAesNiAvx(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                       size_t length);
// Only when cpuHasAvx2Gfni().
void sm4BlocksGfni(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out, size_t length);

}  // namespace risk

#endif  // RISK_CRYPTO_SM4_H_
