// The shared ECB loops, seen through a transparent block function (XOR with a
// constant), so that padding and unpadding are visible byte for byte.
#include "crypto/ecb_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace risk {
namespace {

// Runs the padded ECB functions over a block function that only XORs with a constant, so a test
// can lift the mask off the ciphertext and compare padding directly. The fixture hands out that
// function bound to its own recorder; each transform call leaves its length there, and assertions
// read those lengths to learn what reached the cipher. GoogleTest builds a new fixture for each
// test, so the recorder starts empty.
constexpr uint8_t kMask = 0x5a;

struct Recorder {
  std::vector<size_t> lengths;  // length of every call
};

void maskTransform(const void* context, const uint8_t* in, uint8_t* out, size_t length) {
  // The context arrives as const, but the Recorder behind it is a non-const fixture member, so
  // casting const away and appending is well defined.
  static_cast<Recorder*>(const_cast<void*>(context))->lengths.push_back(length);
  for (size_t i = 0; i < length; ++i) out[i] = in[i] ^ kMask;
}

std::string mask(std::string s) {
  for (char& c : s) c = static_cast<char>(static_cast<uint8_t>(c) ^ kMask);
  return s;
}

class EcbModeTest : public ::testing::Test {
 protected:
  BlockFunction block() { return BlockFunction{maskTransform, &recorder_}; }
  Recorder recorder_;
};

TEST_F(EcbModeTest, PaddingFillsTheLastBlockWithItsLength) {
  struct Case {
    size_t length;
    size_t outLength;
    uint8_t pad;
  };
  // A multiple of 16 gains a whole block: 16 gives 32 bytes ending in sixteen 16s, while 17 gives
  // 32 ending in fifteen 15s.
  const Case cases[] = {{0, 16, 16},  {1, 16, 15}, {15, 16, 1}, {16, 32, 16},
                        {17, 32, 15}, {40, 48, 8}, {48, 64, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string plain(c.length, '\0');
    for (size_t i = 0; i < c.length; ++i) plain[i] = static_cast<char>(i + 1);
    const std::string out = ecbEncryptPkcs7(plain, block());
    ASSERT_EQ(out.size(), c.outLength);
    const std::string clear = mask(out);
    EXPECT_EQ(clear.substr(0, c.length), plain);
    EXPECT_EQ(clear.substr(c.length),
              std::string(c.outLength - c.length, static_cast<char>(c.pad)));
  }
}

TEST_F(EcbModeTest, BlockFunctionSeesOnlyWholeBlocks) {
  ecbEncryptPkcs7(std::string(70, 'x'), block());
  // Here 'x' unmasks to 0x22, or 34, which is no valid padding; only the recorded lengths matter.
  ecbDecryptPkcs7(std::string(80, 'x'), block());
  ASSERT_FALSE(recorder_.lengths.empty());
  for (size_t length : recorder_.lengths) {
    EXPECT_EQ(length % 16, 0u);
    EXPECT_NE(length, 0u);
  }
}

TEST_F(EcbModeTest, UnpaddingExaminesOnlyTheLastByte) {
  struct Case {
    uint8_t last;
    bool ok;
    size_t outLength;  // of a 32-byte ciphertext
  };
  // 0 removes nothing, 1..16 remove that many bytes whatever the bytes before
  // them hold, 17 and above fail.
  const Case cases[] = {{0, true, 32},  {1, true, 31},    {5, true, 27},   {16, true, 16},
                        {17, false, 0}, {0x80, false, 0}, {0xff, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.last));
    std::string plain(32, '\x07');  // inner padding bytes that do not match
    plain[31] = static_cast<char>(c.last);
    // XOR is its own inverse, so masking the plaintext yields the ciphertext that deciphers back
    // to it.
    const std::string out = ecbDecryptPkcs7(mask(plain), block());
    if (c.ok) {
      EXPECT_EQ(out, plain.substr(0, c.outLength));
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(EcbModeTest, CiphertextOfWrongLengthIsRejectedUntouched) {
  for (size_t length : {0, 1, 15, 17, 31, 33}) {
    SCOPED_TRACE(length);
    // The byte 0x5b unmasks to 1, a valid padding byte, so for nonzero lengths only the length
    // explains the empty result.
    EXPECT_EQ(ecbDecryptPkcs7(std::string(length, '\x5b'), block()), "");
  }
  EXPECT_TRUE(recorder_.lengths.empty());
}

TEST_F(EcbModeTest, RoundTripKeepsZeroBytes) {
  for (size_t length = 0; length <= 49; ++length) {
    SCOPED_TRACE(length);
    std::string plain(length, '\0');
    // Lengths such as 2 and 3 leave zero bytes at the end, which unpadding must keep.
    for (size_t i = 0; i < length; i += 3) plain[i] = static_cast<char>(0x80 + i);
    EXPECT_EQ(ecbDecryptPkcs7(ecbEncryptPkcs7(plain, block()), block()), plain);
  }
}

}  // namespace
}  // namespace risk
