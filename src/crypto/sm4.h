// SM4 block transform (GB/T 32907-2016, 128-bit key). Internal to crypto: the
// public face is block_cipher.h.
//
// Portable and table driven: each round's S-box step and linear transform are
// one lookup per byte into tables built at compile time. Several blocks are
// kept in flight per call, because one block's 32 rounds form a single chain
// of dependent lookups.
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
// be the same buffer but must not overlap otherwise.
void sm4Blocks(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out, size_t length);

}  // namespace risk

#endif  // RISK_CRYPTO_SM4_H_
