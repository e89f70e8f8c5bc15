// RC4 (RFC 6229 keystreams) and the XXTEA envelope (vectors computed from the
// published Corrected Block TEA algorithm).
#include "crypto/stream_ciphers.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "test_bytes.h"

namespace risk {
namespace {

using crypto_test::bytes;
using crypto_test::pattern;

TEST(Rc4, Rfc6229Keystreams) {
  // Enciphering zero bytes yields the keystream itself.
  const struct {
    // Keys and expected blocks are hex text, so the first row's ten digits are a 5-byte key. The
    // number in each field name is the byte offset of its 16-byte block in the keystream.
    const char* key;
    const char* at0;
    const char* at16;
    const char* at240;
    const char* at4096;
  } cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
       "28cb1132c96ce286421dcaadb8b69eae", "ff25b58995996707e51fbdf08b34d875"},
      {"01020304050607", "293f02d47f37c9b633f2af5285feb46b", "e620f1390d19bd84e2e0fd752031afc1",
       "914f02531c9218810df60f67e338154c", "e74b0b9731227fd37c0ec08a47ddd8b8"},
      {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a8", "8263efdb45c4a18684ef87e6b19e5b09",
       "9636ebc9841926f4f7d1f362bddf6e18", "3fb46e2c8f0f068edce8cdcd7dfc5862"},
      {"0102030405060708090a", "ede3b04643e586cc907dc21851709902",
       "03516ba78f413beb223aa5d4d2df6711", "3cfd6cb58ee0fdde640176ad0000044d",
       "08b6be45124a43e2eb77953f84dc8553"},
      {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
       "5248c4959014126a6e8a84f11d1a9e1c", "065902e4b620f6cc36c8589f66432f2b",
       "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // 4112 is 4096 + 16, just enough to reach the end of the last block compared.
    const std::string stream = rc4Transform(bytes(c.key), std::string(4112, '\0'));
    // This has to stop the test on failure, because substr throws when its start lies past the end
    // of a short result.
    ASSERT_EQ(stream.size(), 4112u);
    EXPECT_EQ(hexEncode(stream.substr(0, 16)), c.at0);
    EXPECT_EQ(hexEncode(stream.substr(16, 16)), c.at16);
    EXPECT_EQ(hexEncode(stream.substr(240, 16)), c.at240);
    EXPECT_EQ(hexEncode(stream.substr(4096, 16)), c.at4096);
  }
}

TEST(Rc4, SameCallDeciphers) {
  const std::string key = "Wq7nPz3Lk9RtVb2Xc5Hm8Jd4Fs6Gy1Ne0TaQ=";
  // The explicit count of 9 keeps the text after the zero byte; without it the string would end at
  // "with".
  const std::string plain = std::string("with\0zero", 9) + pattern(300);
  const std::string cipher = rc4Transform(key, plain);
  EXPECT_EQ(cipher.size(), plain.size());
  EXPECT_NE(cipher, plain);
  // RC4 XORs data with a keystream, so this restores the text only if each call starts again from
  // the key and carries no state over.
  EXPECT_EQ(rc4Transform(key, cipher), plain);
}

TEST(Rc4, EmptyKeyOrDataGivesEmpty) {
  EXPECT_EQ(rc4Transform("", "data"), "");
  EXPECT_EQ(rc4Transform("key", ""), "");
}

TEST(Xxtea, EnvelopeVectors) {
  const struct {
    std::string data;
    // A std::string, since a const char* would lose what follows the zero byte and make the two
    // "ab" rows identical.
    std::string key;
    const char* cipher;
  } cases[] = {
      {"a", "1234567890abcdef", "e511611cf4a01f51"},
      {"hello world", "0123456789abcdefXYZ", "85412a951b720b6e74798bc055b4d6b0"},
      {"abcd", "key", "79a63ff5975c3c2f"},
      // A zero byte ends the key text: both keys are "ab".
      {"abcdefgh", std::string("ab\0cdefghijklmnop", 17), "d380f59482498d7ffc23ea70"},
      {"abcdefgh", "ab", "d380f59482498d7ffc23ea70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(hexEncode(xxteaEncrypt(c.data, c.key)), c.cipher);
    // Deciphering starts from the listed vector and not from the result above, so matching errors
    // in both directions cannot cancel out.
    EXPECT_EQ(xxteaDecrypt(bytes(c.cipher), c.key), c.data);
  }
}

// Longer inputs: fewer cycles per word (6 + 52/n, 6 from 53 words on).
TEST(Xxtea, LongEnvelopeVectors) {
  const std::string key = "Qm4TzWe8RpLa2VnY";
  const struct {
    size_t length;
    // Data is padded to whole 4-byte words and one length word is added: 205 bytes give 52 + 1 =
    // 53 words, or 212 bytes, the first size at which 52/n is 0. 100 bytes give 26 words and so 6
    // + 2 = 8 cycles.
    size_t cipherLength;
    const char* cipherMd5;
  } cases[] = {
      {100, 104, "53b839a98f3db220c278177c5800c18b"},
      {205, 212, "06ccdb62ab2ad6414cb41083d2db20ce"},
      {300, 304, "8a5d086776673b8edc5c74685cbcc9d4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string cipher = xxteaEncrypt(pattern(c.length), key);
    EXPECT_EQ(cipher.size(), c.cipherLength);
    EXPECT_EQ(md5Hex(cipher), c.cipherMd5);
    EXPECT_EQ(xxteaDecrypt(cipher, key), pattern(c.length));
  }
}

TEST(Xxtea, OnlyTheFirstSixteenKeyCharactersCount) {
  EXPECT_EQ(xxteaEncrypt("data", "0123456789abcdefXYZ"), xxteaEncrypt("data", "0123456789abcdef"));
  // These keys differ only in the sixteenth character, so a cut any earlier would make the results
  // equal.
  EXPECT_NE(xxteaEncrypt("data", "0123456789abcdeX"), xxteaEncrypt("data", "0123456789abcdef"));
}

TEST(Xxtea, EnvelopeLengthAndRoundTrip) {
  const std::string key = "06c38993d83d32e713110078967b1ea2e17e08c0";
  for (size_t length = 1; length <= 41; ++length) {
    SCOPED_TRACE(length);
    // Leading zero bytes must survive the round trip: length 7 gives two zeros and five pattern
    // bytes.
    const std::string plain = std::string(length / 3, '\0') + pattern(length - length / 3);
    const std::string cipher = xxteaEncrypt(plain, key);
    // Length 4 gives 4 * (1 + 1) = 8 and length 5 gives 4 * (2 + 1) = 12, so whole words get no
    // extra padding.
    EXPECT_EQ(cipher.size(), 4 * ((length + 3) / 4 + 1));
    EXPECT_EQ(xxteaDecrypt(cipher, key), plain);
  }
}

// The buffer forms write what the string forms return, also in place, and
// nothing where those return "".
TEST(StreamCiphers, BufferFormsMatchTheStringForms) {
  const std::string key = "Wq7nPz3Lk9RtVb2Xc5Hm8Jd4Fs6Gy1Ne0TaQ=";
  for (size_t length : {size_t{1}, size_t{3}, size_t{4}, size_t{17}, size_t{20}, size_t{4099}}) {
    SCOPED_TRACE(length);
    const std::string plain = pattern(length);
    const std::string xxtea = xxteaEncrypt(plain, key);
    ASSERT_EQ(xxteaEncryptedSize(length), xxtea.size());
    std::string out(xxtea.size(), '?');
    ASSERT_TRUE(xxteaEncryptTo(plain.data(), plain.size(), key, &out[0]));
    EXPECT_EQ(out, xxtea);
    // The buffer needs room for the whole envelope: 17 bytes grow to 24, leaving 7 filler bytes.
    // As these are not zero, the result matches only if the call sets the padding itself.
    std::string inPlace = plain + std::string(xxtea.size() - plain.size(), '?');
    ASSERT_TRUE(xxteaEncryptTo(inPlace.data(), plain.size(), key, &inPlace[0]));
    EXPECT_EQ(inPlace, xxtea);

    const std::string rc4 = rc4Transform(key, plain);
    std::string rc4Out(length, '?');
    ASSERT_TRUE(rc4TransformTo(key, plain.data(), plain.size(), &rc4Out[0]));
    EXPECT_EQ(rc4Out, rc4);
    std::string rc4InPlace = plain;
    ASSERT_TRUE(rc4TransformTo(key, rc4InPlace.data(), length, &rc4InPlace[0]));
    EXPECT_EQ(rc4InPlace, rc4);
  }
  EXPECT_EQ(xxteaEncryptedSize(0), 0u);
  // Eight bytes with the terminator, exactly the envelope size of the 4-byte input below.
  char untouched[8] = "abcdefg";
  EXPECT_FALSE(xxteaEncryptTo("data", 0, key, untouched));
  EXPECT_FALSE(xxteaEncryptTo("data", 4, "", untouched));
  EXPECT_FALSE(rc4TransformTo(key, "data", 0, untouched));
  EXPECT_FALSE(rc4TransformTo("", "data", 4, untouched));
  EXPECT_STREQ(untouched, "abcdefg");
}

TEST(Xxtea, FailuresGiveEmpty) {
  const std::string key = "1234567890abcdef";
  EXPECT_EQ(xxteaEncrypt("", key), "");
  EXPECT_EQ(xxteaEncrypt("data", ""), "");
  EXPECT_EQ(xxteaDecrypt("", key), "");
  // This is the envelope of "a" under the key above, as in EnvelopeVectors, so only the empty key
  // can make it fail.
  EXPECT_EQ(xxteaDecrypt(bytes("e511611cf4a01f51"), ""), "");
  // One word or less is never deciphered and never yields data.
  for (const std::string& shortText :
       {std::string("\x01", 1), std::string("\x04\0\0\0", 4), std::string("abcd")}) {
    EXPECT_EQ(xxteaDecrypt(shortText, key), "");
  }
  // Under the wrong key, or cut short, the length word is out of range.
  const std::string cipher = xxteaEncrypt(pattern(40), key);
  EXPECT_EQ(xxteaDecrypt(cipher, "another key text"), "");
  // The cut leaves 40 of 44 bytes, still a size that encryption can produce, so the size alone
  // does not give it away.
  EXPECT_EQ(xxteaDecrypt(cipher.substr(0, cipher.size() - 4), key), "");
}

}  // namespace
}  // namespace risk
