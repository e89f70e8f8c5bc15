// AES block transforms (FIPS 197; 128-, 192- and 256-bit keys). Internal to
// crypto: the public face is block_cipher.h.
//
// Two engines share one key schedule: a portable table implementation and one
// over the processor's AES instructions (aes_ni.cc), which is used when the
// processor reports them at run time. Tests pick an engine explicitly to show
// that both give the same results.
#ifndef RISK_CRYPTO_AES_H_
#define RISK_CRYPTO_AES_H_

#include <cstddef>
#include <cstdint>

namespace risk {

enum class AesEngine {
  kAuto,      // the processor's instructions when present, else portable
  kPortable,  // table implementation, any processor
  kHardware,  // the processor's instructions; falls back to portable without them
};

// An expanded key, for one direction. Lives on the caller's stack for the
// length of one call.
struct AesKeySchedule {
  // Round keys as big-endian words, 4 * (rounds + 1) of them, first round
  // first. A decryption schedule is that of the equivalent inverse cipher:
  // reversed, with InvMixColumns applied to the inner round keys.
  uint32_t words[60];
  // The same round keys as bytes, in the layout the AES instructions read;
  // filled only when `hardware` is set.
  alignas(16) uint8_t bytes[240];
  int rounds;
  bool hardware;
};

// True when the processor has the AES instructions (and SSE4.1).
bool aesHardwareAvailable();

// False (schedule untouched) unless keyLength is 16, 24 or 32.
bool aesExpandKey(const uint8_t* key, size_t keyLength, bool forDecryption, AesEngine engine,
                  AesKeySchedule* schedule);

// Transform length / 16 whole blocks (length a multiple of 16). in and out may
// be the same buffer but must not overlap otherwise.
void aesEncryptBlocks(const AesKeySchedule& schedule, const uint8_t* in, uint8_t* out,
                      size_t length);
void aesDecryptBlocks(const AesKeySchedule& schedule, const uint8_t* in, uint8_t* out,
                      size_t length);

namespace crypto_internal {
// The instruction engine (aes_ni.cc); `roundKeys` is AesKeySchedule::bytes.
// Only called when aesHardwareAvailable().
void aesniEncryptBlocks(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out,
                        size_t blocks);
void aesniDecryptBlocks(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out,
                        size_t blocks);
}  // namespace crypto_internal

}  // namespace risk

#endif  // RISK_CRYPTO_AES_H_
