// MD5, SHA-1 and SM3: published vectors, and lengths around the padding
// boundaries (55/56 bytes: one or two final blocks; 64: a whole block of
// padding) with independently computed digests.
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/cpu_features.h"
#include "crypto/encoding.h"
#include "crypto/sm3_compress.h"
#include "test_bytes.h"

namespace risk {
namespace {

using crypto_test::pattern;

// The message is a std::string so that a row can build its input, such as a million repeated
// letters. The digest is lowercase hex, compared as text with the Hex functions and decoded for
// the Raw ones.
struct TextVector {
  std::string message;
  const char* digest;
};

TEST(Md5, Rfc1321Suite) {
  // Padding adds at least 9 bytes, a marker byte and an 8-byte length. The 62-character and
  // 80-digit rows therefore each take two 64-byte blocks, while the shorter ones fit in one.
  const TextVector cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const TextVector& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(md5Hex(c.message), c.digest);
    EXPECT_EQ(md5Raw(c.message), hexDecode(c.digest));
  }
}

TEST(Sha1, Fips180Examples) {
  // The 56-byte row needs 65 bytes with its padding and spills into a second block. The million
  // letters fill exactly 15625 blocks, so their padding forms a block of its own.
  const TextVector cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const TextVector& c : cases) {
    // Traces the size instead of the text, since one message is a million characters long.
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(sha1Hex(c.message), c.digest);
    EXPECT_EQ(sha1Raw(c.message), hexDecode(c.digest));
  }
}

TEST(Sm3, Gbt32905Examples) {
  // The second message is exactly 64 bytes, so it is compressed as one full block followed by a
  // block of padding alone.
  const TextVector cases[] = {
      {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
       "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
  };
  for (const TextVector& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(sm3Hex(c.message), c.digest);
    EXPECT_EQ(sm3Raw(c.message), hexDecode(c.digest));
  }
}

TEST(Digests, PaddingBoundaries) {
  // The rows also cover the next boundary: 119 bytes plus 9 make exactly two blocks, while 120
  // need a third. The 1000-byte row covers a longer run, 16 blocks after padding.
  const struct {
    size_t length;
    const char* md5;
    const char* sha1;
    const char* sm3;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc",
       "e8db7ce49b650f0d86862da3a8184edba205c3ab6cb31096ba49c6b23d4ed70a"},
      {56, "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369",
       "3ce5149f8b8b5be2105c4d09df0c6a59fe73df7ef4fa4a32b65be7841186e139"},
      {63, "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132",
       "f00cc2d6a3733a2ce714a0d8ea7a68af8fb01f549d4a3533326da97b831e0f8a"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e",
       "97de314a1506e1b46aa051be0f20ab094a38bedc29eaeb3060f4477409d6e4d6"},
      {65, "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f",
       "dc068b29e9179526942e7392faf7900e793123407a0e60a104ef6443c254f20b"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23",
       "3b1ba88b91c3a5e9d38e93afd6986c0f3389889bdde9635230dae0ae10fd5270"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2",
       "4455ed5c6a4ea5865876ea2c0a68bf93ce434b8559617aa2f28f66b8bce7cc3d"},
      {1000, "10046f077f2082ac19676b8079f1cb1a", "4231a8a50a10fa9758db8ec71fdef855b751048a",
       "ed9960fb8b097873d9d584bf7a82df416c3b686f88435d3cb1f50568eac06dff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // One message per length feeds all three digests, so a wrong pattern would show up as three
    // failures and a padding error in one algorithm as a single one.
    const std::string message = pattern(c.length);
    EXPECT_EQ(md5Hex(message), c.md5);
    EXPECT_EQ(sha1Hex(message), c.sha1);
    EXPECT_EQ(sm3Hex(message), c.sm3);
  }
}

// The build for processors with BMI2 and the portable build compute the same
// compression function.
TEST(Sm3, CompressionBuildsAgree) {
  if (!crypto_internal::cpuHasBmi2()) GTEST_SKIP() << "no BMI2 on this processor";
  const std::string blocks = pattern(64 * 9);
  // The compression functions update the chaining value in place, so each build needs its own
  // array, and both must start with the same words. No padding is involved, just 9 whole blocks.
  uint32_t portable[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t bmi2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  crypto_internal::sm3CompressPortable(portable, crypto_test::u8(blocks), 9);
  crypto_internal::sm3CompressBmi2(bmi2, crypto_test::u8(blocks), 9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(portable[i], bmi2[i]) << i;
}

// Every build the processor supports computes the portable build's function,
// for block counts that fill, split and leave over the vector batches (4 and
// 8 blocks) in every way, from a chaining value other than the standard one.
TEST(Sm3, EveryCompressionBuildAgreesWithThePortableOne) {
  using crypto_internal::cpuHasAvx2;
  using crypto_internal::cpuHasAvx512Vl;
  using crypto_internal::cpuHasBmi2;
  using crypto_internal::cpuHasSse2;
  // All builds share one signature, so a single loop can drive them. Availability is read from the
  // processor when the table is built, and the wider builds list each feature they depend on: avx2
  // also needs BMI2, and avx512 needs all three.
  const struct {
    const char* name;
    void (*compress)(uint32_t*, const uint8_t*, size_t);
    bool available;
  } builds[] = {
      {"bmi2", crypto_internal::sm3CompressBmi2, cpuHasBmi2()},
      {"sse2", crypto_internal::sm3CompressSse2, cpuHasSse2()},
      {"avx2", crypto_internal::sm3CompressAvx2, cpuHasAvx2() && cpuHasBmi2()},
      {"avx512", crypto_internal::sm3CompressAvx512,
       cpuHasAvx512Vl() && cpuHasAvx2() && cpuHasBmi2()},
  };
  // Holds as many blocks as the largest count below, 40, so no build reads past its end.
  const std::string blocks = pattern(64 * 40);
  // For example, 13 splits as 8 + 4 + 1, and 23 leaves 7 blocks after two batches of eight or 3
  // after five batches of four. A count of 0 checks that the builds agree when there is nothing to
  // compress.
  for (size_t count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17, 23, 24, 25, 40}) {
    // This array enters as the chaining value and leaves as the portable result, so the untouched
    // copy in start is what the other builds begin from.
    uint32_t expected[8] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210, 1, 2, 3, 0xffffffff};
    const uint32_t start[8] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210, 1, 2, 3, 0xffffffff};
    crypto_internal::sm3CompressPortable(expected, crypto_test::u8(blocks), count);
    for (const auto& build : builds) {
      // Must come before the call: running instructions the processor lacks would kill the whole
      // test program instead of failing one case.
      if (!build.available) continue;
      SCOPED_TRACE(std::string(build.name) + " " + std::to_string(count));
      uint32_t state[8];
      // Each build overwrites its state, so it is refilled every time; otherwise a build would
      // continue from the previous one's result.
      std::copy(start, start + 8, state);
      build.compress(state, crypto_test::u8(blocks), count);
      EXPECT_TRUE(std::equal(state, state + 8, expected));
    }
  }
}

}  // namespace
}  // namespace risk
