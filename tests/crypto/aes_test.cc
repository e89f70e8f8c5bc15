// AES: the FIPS 197 example vectors on both engines, agreement of the engines,
// and the public ECB functions with PKCS#7 padding.
#include <gtest/gtest.h>

#include <string>

#include "crypto/aes.h"
#include "crypto/block_cipher.h"
#include "crypto/encoding.h"
#include "test_bytes.h"

namespace risk {
namespace {

using crypto_test::bytes;
using crypto_test::pattern;
using crypto_test::u8;

// Key, plaintext and ciphertext are lowercase hex. Tests decode them with bytes() before calling
// the cipher and compare hexEncode() of the result with the text, so an uppercase digit in an
// expected value would fail the comparison.
struct AesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 197, appendix C.1 to C.3.
const AesVector kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// Runs one engine directly, without padding, so data must be a multiple of 16 bytes. The false
// passed to aesExpandKey asks for the encryption schedule. A refused key gives the 9-character
// text "<bad key>", which can't equal a result made of whole blocks, so the caller's comparison
// fails visibly.
std::string encryptBlocks(const std::string& key, const std::string& data, AesEngine engine) {
  AesKeySchedule ks;
  if (!aesExpandKey(u8(key), key.size(), false, engine, &ks)) return "<bad key>";
  std::string out(data.size(), '\0');
  aesEncryptBlocks(ks, u8(data), reinterpret_cast<uint8_t*>(&out[0]), data.size());
  return out;
}

// Mirror of encryptBlocks: the true asks for the decryption schedule, which aesDecryptBlocks
// needs. Padding is not removed, so the output is as long as the input.
std::string decryptBlocks(const std::string& key, const std::string& data, AesEngine engine) {
  AesKeySchedule ks;
  if (!aesExpandKey(u8(key), key.size(), true, engine, &ks)) return "<bad key>";
  std::string out(data.size(), '\0');
  aesDecryptBlocks(ks, u8(data), reinterpret_cast<uint8_t*>(&out[0]), data.size());
  return out;
}

// Runs each TEST_P body once per engine. A skip raised in SetUp also keeps the body from running,
// so the hardware engine is not entered on a processor without the instructions.
class AesEngineTest : public ::testing::TestWithParam<AesEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == AesEngine::kHardware && !aesHardwareAvailable()) {
      GTEST_SKIP() << "no AES instructions on this processor";
    }
  }
};

TEST_P(AesEngineTest, Fips197Vectors) {
  for (const AesVector& v : kFips197) {
    SCOPED_TRACE(v.key);
    const std::string key = bytes(v.key);
    EXPECT_EQ(hexEncode(encryptBlocks(key, bytes(v.plain), GetParam())), v.cipher);
    // Starts from the published ciphertext, not from the output of the line above, so an error
    // shared by both directions can't cancel out.
    EXPECT_EQ(hexEncode(decryptBlocks(key, bytes(v.cipher), GetParam())), v.plain);
  }
}

TEST_P(AesEngineTest, ScheduleRecordsTheEngine) {
  AesKeySchedule ks;
  // The temporary string from bytes() lives until the end of this full expression, long enough for
  // aesExpandKey to read the key through the pointer.
  ASSERT_TRUE(aesExpandKey(u8(bytes(kFips197[0].key)), 16, false, GetParam(), &ks));
  EXPECT_EQ(ks.hardware, GetParam() == AesEngine::kHardware);
  // AES uses the key length in 32-bit words plus 6 rounds: a 16-byte key has 4 words, giving 10.
  EXPECT_EQ(ks.rounds, 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, AesEngineTest,
                         ::testing::Values(AesEngine::kPortable, AesEngine::kHardware),
                         [](const ::testing::TestParamInfo<AesEngine>& info) {
                           // Names the instances by engine; without this function GoogleTest would
                           // number them. Names must be unique and free of spaces and punctuation.
                           return info.param == AesEngine::kPortable ? "Portable" : "Hardware";
                         });

// Runs of 1 to 19 blocks cover the multi-block path of the instruction engine
// and its single-block tail.
TEST(AesEngines, GiveTheSameResults) {
  if (!aesHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  for (size_t keyLength : {16, 24, 32}) {
    // Dropping the first 5 bytes leaves exactly keyLength. The data below drops 11 instead, so key
    // and data are taken from different offsets of the pattern.
    const std::string key = pattern(keyLength + 5).substr(5);
    for (size_t blocks = 1; blocks <= 19; ++blocks) {
      SCOPED_TRACE(testing::Message() << keyLength << " " << blocks);
      const std::string data = pattern(16 * blocks + 11).substr(11);
      // The portable result is the reference: the hardware engine must reproduce it, and both
      // engines must then turn that same ciphertext back into data.
      const std::string portable = encryptBlocks(key, data, AesEngine::kPortable);
      EXPECT_EQ(encryptBlocks(key, data, AesEngine::kHardware), portable);
      EXPECT_EQ(decryptBlocks(key, portable, AesEngine::kHardware), data);
      EXPECT_EQ(decryptBlocks(key, portable, AesEngine::kPortable), data);
    }
  }
}

// Independently computed AES-ECB with PKCS#7 of pattern(40) under the key
// bytes 00 01 02 ... for each key size.
TEST(AesEcb, EnciphersWithPkcs7Padding) {
  // The 40-byte input is padded with eight bytes of value 8 to 48 bytes, so each expected
  // ciphertext has 96 hex digits.
  const struct {
    size_t keyLength;
    const char* cipher;
  } cases[] = {
      {16,
       "268590873ef180ab539cf461a5c5f8929995d4a8b9338747669ac484fc5403efd95c7414cadbfd4f726727d0ca5"
       "fabd3"},
      {24,
       "3ff9b267a6d17da30ec2fdf1869e402ab71942f6403221e0e862eb43f02b19aa845529a033d74c7689e980292d6"
       "842e5"},
      {32,
       "ae5bf9ddaad53f23deb4efae9db72462c6e8b0d060f9d45d8e1247da4ab53f50f131f0918c540eb4dfffa8ca47e"
       "99512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyLength);
    std::string key(c.keyLength, '\0');
    for (size_t i = 0; i < c.keyLength; ++i) key[i] = static_cast<char>(i);
    EXPECT_EQ(hexEncode(AES_ECB_Encrypt_pkcs7padding(u8(key), key.size(), pattern(40))), c.cipher);
    EXPECT_EQ(AES_ECB_Decrypt_pkcs7unpadding(u8(key), key.size(), bytes(c.cipher)), pattern(40));
  }
}

TEST(AesEcb, WholeBlockInputGainsAPaddingBlock) {
  const std::string key = bytes(kFips197[2].key);
  // ECB enciphers each block independently, so a padding block of sixteen 0x10 bytes has the same
  // ciphertext wherever it stands. Computing it once through the unpadded path gives the expected
  // tail for both checks below.
  const std::string padBlock = encryptBlocks(key, std::string(16, '\x10'), AesEngine::kPortable);
  const std::string one = AES_ECB_Encrypt_pkcs7padding(u8(key), 32, bytes(kFips197[2].plain));
  // Must stop the test on failure, because substr(16) throws when the string is shorter than 16
  // bytes.
  ASSERT_EQ(one.size(), 32u);
  EXPECT_EQ(hexEncode(one.substr(0, 16)), kFips197[2].cipher);
  EXPECT_EQ(one.substr(16), padBlock);
  // Empty input is padded too and yields one block, not an empty string.
  EXPECT_EQ(AES_ECB_Encrypt_pkcs7padding(u8(key), 32, ""), padBlock);
}

TEST(AesEcb, RejectsOtherKeyLengths) {
  // As long as the largest length tried below, so a function that read the key before checking its
  // length would still stay inside the buffer.
  const std::string key = pattern(64);
  for (size_t keyLength : {0, 8, 15, 17, 20, 23, 25, 31, 33, 64}) {
    SCOPED_TRACE(keyLength);
    EXPECT_EQ(AES_ECB_Encrypt_pkcs7padding(u8(key), keyLength, "some data"), "");
    // With an accepted key, empty input would give 16 bytes, so an empty result here shows that
    // the key was refused.
    EXPECT_EQ(AES_ECB_Encrypt_pkcs7padding(u8(key), keyLength, ""), "");
    // 32 bytes are two whole blocks, so the ciphertext length can't be what causes the empty
    // result.
    EXPECT_EQ(AES_ECB_Decrypt_pkcs7unpadding(u8(key), keyLength, std::string(32, 'c')), "");
  }
}

TEST(AesEcb, DecipheringChecksLengthAndLastByte) {
  const std::string key = bytes(kFips197[0].key);
  // Plaintexts with a chosen last byte are enciphered without padding, which lets the test set
  // what the unpadding step sees. A last byte of 0 returns all 32 bytes, while 17 gives an empty
  // string.
  std::string plain = pattern(32);
  plain[31] = 0;  // removes nothing
  const std::string zeroLast = encryptBlocks(key, plain, AesEngine::kPortable);
  EXPECT_EQ(AES_ECB_Decrypt_pkcs7unpadding(u8(key), 16, zeroLast), plain);
  plain[31] = 17;  // above a block
  EXPECT_EQ(
      AES_ECB_Decrypt_pkcs7unpadding(u8(key), 16, encryptBlocks(key, plain, AesEngine::kPortable)),
      "");
  // Lengths 15 and 31 are not multiples of 16 and are refused, as is empty ciphertext, since
  // padded output has at least one block.
  EXPECT_EQ(AES_ECB_Decrypt_pkcs7unpadding(u8(key), 16, zeroLast.substr(0, 15)), "");
  EXPECT_EQ(AES_ECB_Decrypt_pkcs7unpadding(u8(key), 16, zeroLast.substr(0, 31)), "");
  EXPECT_EQ(AES_ECB_Decrypt_pkcs7unpadding(u8(key), 16, ""), "");
}

TEST(AesEcb, RoundTripsAnyBytes) {
  for (size_t keyLength : {16, 24, 32}) {
    const std::string key = pattern(keyLength);
    for (size_t length : {0, 1, 15, 16, 17, 100, 127, 128, 129, 1000}) {
      SCOPED_TRACE(testing::Message() << keyLength << " " << length);
      // The first half is zero bytes, so code that treated the data as a C string would stop
      // early. Length 17 gives 8 zeros and 9 pattern bytes.
      const std::string plain = std::string(length / 2, '\0') + pattern(length - length / 2);
      const std::string cipher = AES_ECB_Encrypt_pkcs7padding(u8(key), keyLength, plain);
      // Rounds up to the next multiple of 16 strictly above length: 15 gives 16, while 16 and 17
      // give 32. For length 0 this check matters most, because the decrypted "" is also what a
      // failure returns.
      EXPECT_EQ(cipher.size(), (length + 16) / 16 * 16);
      EXPECT_EQ(AES_ECB_Decrypt_pkcs7unpadding(u8(key), keyLength, cipher), plain);
    }
  }
}

}  // namespace
}  // namespace risk
