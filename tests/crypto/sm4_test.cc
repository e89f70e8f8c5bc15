// SM4: the GB/T 32907 examples and the public ECB functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/block_cipher.h"
#include "crypto/cpu_features.h"
#include "crypto/encoding.h"
#include "crypto/sm4.h"
#include "test_bytes.h"

namespace risk {
namespace {

using crypto_test::bytes;
using crypto_test::pattern;
using crypto_test::u8;

// Checks SM4 at two levels: the key schedule and block functions against known vectors and one
// another, then the padded ECB functions. The local transform helper runs blocks without padding,
// so the ECB tests can build ciphertext whose last plaintext byte they choose. The direction lives
// in the expanded schedule and not in the block call, so going the other way needs a new
// expansion. The engine test takes the portable engine's output as its reference and skips engines
// the processor lacks.
const char kKey[] = "0123456789abcdeffedcba9876543210";
const char kCipher[] = "681edf34d206965e86b3e94f536e4246";
const char kMillionTimes[] = "595298c7c6fd271f0402f804c33d3f66";

// Nothing is padded here, so every caller passes whole 16-byte blocks and gets the same length
// back.
std::string transform(const std::string& key, const std::string& data, bool decrypt) {
  Sm4KeySchedule ks;
  sm4ExpandKey(u8(key), decrypt, &ks);
  std::string out(data.size(), '\0');
  sm4Blocks(ks, u8(data), reinterpret_cast<uint8_t*>(&out[0]), data.size());
  return out;
}

TEST(Sm4, StandardExample) {
  // The example enciphers its own key.
  const std::string key = bytes(kKey);
  EXPECT_EQ(hexEncode(transform(key, key, false)), kCipher);
  EXPECT_EQ(hexEncode(transform(key, bytes(kCipher), true)), kKey);
}

TEST(Sm4, StandardExampleEncipheredAMillionTimes) {
  const std::string key = bytes(kKey);
  Sm4KeySchedule ks;
  sm4ExpandKey(u8(key), false, &ks);
  uint8_t block[16];
  std::memcpy(block, key.data(), 16);
  // Input and output share one buffer, so each pass enciphers the result of the last one under a
  // schedule expanded once.
  for (int i = 0; i < 1000000; ++i) sm4Blocks(ks, block, block, 16);
  EXPECT_EQ(hexEncode(std::string(reinterpret_cast<char*>(block), 16)), kMillionTimes);
}

// Many blocks per call (the multi-block path) give what one block per call
// gives.
TEST(Sm4, RunsOfBlocksMatchSingleBlocks) {
  const std::string key = pattern(16);
  // The pattern repeats only after 256 bytes, so the 13 blocks (208 bytes) all differ and a block
  // written to the wrong place is noticed.
  const std::string data = pattern(16 * 13 + 1).substr(1);
  const std::string whole = transform(key, data, false);
  for (size_t i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(whole.substr(16 * i, 16), transform(key, data.substr(16 * i, 16), false));
  }
  EXPECT_EQ(transform(key, whole, true), data);
}

// Every engine the processor supports gives what the portable one gives, in
// both directions, for runs that fill, split and leave over the vector groups
// (4 blocks, in flights of 16; 8 blocks, in flights of 32), also in place.
TEST(Sm4, EveryEngineAgreesWithThePortableOne) {
  using crypto_internal::cpuHasAvx;
  using crypto_internal::cpuHasAvx2Gfni;
  using crypto_internal::cpuHasSsse3Aes;
  // Each engine is paired with its processor check, because running instructions the processor
  // lacks would end the whole test process.
  const struct {
    const char* name;
    void (*transform)(const Sm4KeySchedule&, const uint8_t*, uint8_t*, size_t);
    bool available;
  } engines[] = {
      {"aes-ni", sm4BlocksAesNi, cpuHasSsse3Aes()},
      {"aes-ni avx", sm4BlocksAesNiAvx, cpuHasSsse3Aes() && cpuHasAvx()},
      {"gfni", sm4BlocksGfni, cpuHasAvx2Gfni()},
  };
  // 13 pattern bytes and three letters keep the key at the required 16 bytes.
  const std::string key = pattern(16).substr(3) + "abc";
  // 80 blocks match the longest run below; shorter runs use a prefix.
  const std::string data = pattern(16 * 80 + 5).substr(5);
  for (bool decrypt : {false, true}) {
    Sm4KeySchedule ks;
    // One schedule serves the portable code and all the engines, so they must agree on its layout.
    sm4ExpandKey(u8(key), decrypt, &ks);
    // The counts sit on and beside the group sizes. 47 blocks are two flights of 16, three groups
    // of 4 and 3 over, or one flight of 32, one group of 8 and 7 over.
    for (size_t blocks : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 80}) {
      const size_t n = 16 * blocks;
      std::string expected(n, '\0');
      sm4BlocksPortable(ks, u8(data), reinterpret_cast<uint8_t*>(&expected[0]), n);
      for (const auto& engine : engines) {
        if (!engine.available) continue;
        SCOPED_TRACE(std::string(engine.name) + (decrypt ? " decrypt " : " encrypt ") +
                     std::to_string(blocks));
        std::string out(n + 16, '\x77');  // the byte past the run must stay untouched
        engine.transform(ks, u8(data), reinterpret_cast<uint8_t*>(&out[0]), n);
        EXPECT_EQ(out.substr(0, n), expected);
        EXPECT_EQ(out.substr(n), std::string(16, '\x77'));
        std::string inPlace = data.substr(0, n);
        // In place, an engine has to load a group's input before storing output over it.
        engine.transform(ks, u8(inPlace), reinterpret_cast<uint8_t*>(&inPlace[0]), n);
        EXPECT_EQ(inPlace, expected);
      }
    }
  }
}

TEST(Sm4Ecb, EnciphersWithPkcs7Padding) {
  // Independently computed SM4-ECB with PKCS#7 of pattern(40), key 00 01 .. 0f.
  const std::string key = bytes("000102030405060708090a0b0c0d0e0f");
  const char cipher[] =
      "0e168fa3436314fe2d115c4c0d35866eca8c9edd1bcec7f9de228d40f3b2fa6360d2cfa6e8ec870bbc62dafbb524"
      "ab39";
  // The 40 bytes gain eight bytes of value 8, which makes 48 bytes of ciphertext.
  EXPECT_EQ(hexEncode(SM4_ECB_Encrypt_pkcs7padding(u8(key), 16, pattern(40))), cipher);
  EXPECT_EQ(SM4_ECB_Decrypt_pkcs7unpadding(u8(key), 16, bytes(cipher)), pattern(40));
}

TEST(Sm4Ecb, KeyLengthIsNotExamined) {
  const std::string key = bytes(kKey);
  const std::string expected = SM4_ECB_Encrypt_pkcs7padding(u8(key), 16, "data");
  // The buffer holds 16 bytes in every round and only the stated length changes; if it were used,
  // 1000 would read past the key.
  for (size_t keyLength : {0, 5, 32, 1000}) {
    EXPECT_EQ(SM4_ECB_Encrypt_pkcs7padding(u8(key), keyLength, "data"), expected);
    EXPECT_EQ(SM4_ECB_Decrypt_pkcs7unpadding(u8(key), keyLength, expected), "data");
  }
}

TEST(Sm4Ecb, WholeBlockInputGainsAPaddingBlock) {
  const std::string key = bytes(kKey);
  const std::string out = SM4_ECB_Encrypt_pkcs7padding(u8(key), 16, key);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(hexEncode(out.substr(0, 16)), kCipher);
  // ECB does not chain blocks, so the padding block of sixteen 0x10 bytes enciphers the same here
  // as it does alone for empty input.
  EXPECT_EQ(out.substr(16), transform(key, std::string(16, '\x10'), false));
  EXPECT_EQ(SM4_ECB_Encrypt_pkcs7padding(u8(key), 16, ""), out.substr(16));
}

TEST(Sm4Ecb, DecipheringChecksLengthAndLastByte) {
  const std::string key = bytes(kKey);
  std::string plain = pattern(48);
  // A last byte of 0 removes nothing, so all 48 bytes come back; 17 is more than a block and
  // fails.
  plain[47] = 0;
  const std::string zeroLast = transform(key, plain, false);
  EXPECT_EQ(SM4_ECB_Decrypt_pkcs7unpadding(u8(key), 16, zeroLast), plain);
  plain[47] = 17;
  EXPECT_EQ(SM4_ECB_Decrypt_pkcs7unpadding(u8(key), 16, transform(key, plain, false)), "");
  EXPECT_EQ(SM4_ECB_Decrypt_pkcs7unpadding(u8(key), 16, zeroLast.substr(0, 15)), "");
  EXPECT_EQ(SM4_ECB_Decrypt_pkcs7unpadding(u8(key), 16, ""), "");
}

TEST(Sm4Ecb, RoundTripsAnyBytes) {
  const std::string key = pattern(16);
  for (size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 1000}) {
    SCOPED_TRACE(length);
    // The leading zero bytes would expose code that takes the length from a terminator.
    const std::string plain = std::string(length / 2, '\0') + pattern(length - length / 2);
    const std::string cipher = SM4_ECB_Encrypt_pkcs7padding(u8(key), 16, plain);
    // This rounds up to the next block boundary and adds a block when already on one: 63 gives 64,
    // 64 gives 80.
    EXPECT_EQ(cipher.size(), (length + 16) / 16 * 16);
    EXPECT_EQ(SM4_ECB_Decrypt_pkcs7unpadding(u8(key), 16, cipher), plain);
  }
}

}  // namespace
}  // namespace risk
