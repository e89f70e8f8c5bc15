// The two cipher schemes and their choice by option. Expected keys,
// ciphertexts and signatures were computed independently from the published
// algorithms.
#include "crypto/cipher_scheme.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/encoding.h"
#include "test_bytes.h"

namespace risk {
namespace {

using crypto_test::bytes;
using crypto_test::pattern;

// The fixed keys, ciphertexts and signatures below belong to this seed and body; changing either
// means computing them again.
const char kSeed[] = "demo-app-key-01";
const char kBody[] = "{\"alg\":\"legacy\",\"n\":1}";

TEST(LegacyScheme, DerivesKeyEnciphersAndSigns) {
  const LegacyScheme scheme(kSeed);
  EXPECT_EQ(scheme.isLegacy, 1);
  EXPECT_EQ(scheme.seed, kSeed);
  // This derived key is kept as 40 characters of hex text, whereas the other scheme keeps 16 raw
  // bytes, so the two can't be compared without decoding.
  EXPECT_EQ(scheme.derivedKey, "06c38993d83d32e713110078967b1ea2e17e08c0");
  // The 22-byte body becomes 28 bytes: rounded up to 24, plus one 4-byte word.
  EXPECT_EQ(hexEncode(scheme.encrypt(kBody)),
            "2697eb02821c1daea9e3303a1c911ae9ac4368ecaf1a83bf58f8da76");
  EXPECT_EQ(scheme.decrypt(bytes("2697eb02821c1daea9e3303a1c911ae9ac4368ecaf1a83bf58f8da76")),
            kBody);
  EXPECT_EQ(scheme.sign("body"), "8ffbade55ab85cc2ef6faf3dd1068fc3");
}

TEST(GuoMiCipherScheme, DerivesKeyEnciphersAndSigns) {
  const GuoMiCipherScheme scheme(kSeed);
  EXPECT_EQ(scheme.isLegacy, 0);
  EXPECT_EQ(scheme.seed, kSeed);
  EXPECT_EQ(scheme.derivedKey, bytes("fb81b0cf763e607493ad77def7c8dde4"));
  // The 22-byte body is padded with 10 bytes to 32, hence 64 hex digits.
  const char cipher[] = "6351b0408d915c2ec3f2a7c6ba7acb3c48a36e9999ec643ada1aba9440d0037c";
  EXPECT_EQ(hexEncode(scheme.encrypt(kBody)), cipher);
  EXPECT_EQ(scheme.decrypt(bytes(cipher)), kBody);
  EXPECT_EQ(scheme.sign("body"),
            "148d0a5a2080703409d1a3a1851aa1252965baa1fa6623c5a468ef0b1e356b8e");
}

TEST(CipherSchemes, OneSeedGivesTwoDifferentKeys) {
  const LegacyScheme legacy(kSeed);
  const GuoMiCipherScheme gm(kSeed);
  EXPECT_NE(legacy.derivedKey, gm.derivedKey);
  // The check above passes on length alone, 40 characters against 16. Decoding the hex and cutting
  // its 20 bytes to 16 makes this a comparison of the key bytes themselves.
  EXPECT_NE(hexDecode(legacy.derivedKey).substr(0, 16), gm.derivedKey);
  EXPECT_NE(legacy.encrypt(kBody), gm.encrypt(kBody));
}

TEST(CipherSchemes, SameClassSameSeedEnciphersIdentically) {
  // Two equal 16-byte blocks and a 4-byte tail, so the repeated block lines up with the cipher's
  // block size.
  const std::string data = pattern(16) + pattern(16) + "tail";
  const GuoMiCipherScheme gm1(kSeed), gm2(kSeed);
  const std::string c = gm1.encrypt(data);
  // Separate objects must agree: ciphertext depends on seed and data, with no random part or state
  // of the object, so one instance can decrypt what another produced.
  EXPECT_EQ(c, gm2.encrypt(data));
  EXPECT_EQ(c.substr(0, 16), c.substr(16, 16));  // ECB: equal blocks, equal ciphertext
  const LegacyScheme l1(kSeed), l2(kSeed);
  EXPECT_EQ(l1.encrypt(data), l2.encrypt(data));
  EXPECT_EQ(l2.decrypt(l1.encrypt(data)), data);
}

TEST(CipherSchemes, SignaturesDependOnSeedAndHaveFixedLength) {
  const LegacyScheme legacyA("seed-a"), legacyB("seed-b");
  const GuoMiCipherScheme gmA("seed-a"), gmB("seed-b");
  // Covers 0, 7 and 5000 bytes. Even empty data gets a full signature, 32 or 64 hex digits, that
  // differs between seeds.
  for (const std::string& data : {std::string(), std::string("payload"), pattern(5000)}) {
    EXPECT_EQ(legacyA.sign(data).size(), 32u);
    EXPECT_EQ(gmA.sign(data).size(), 64u);
    EXPECT_NE(legacyA.sign(data), legacyB.sign(data));
    EXPECT_NE(gmA.sign(data), gmB.sign(data));
  }
}

TEST(CipherSchemes, CiphertextLengthsAndRoundTrips) {
  const LegacyScheme legacy(kSeed);
  const GuoMiCipherScheme gm(kSeed);
  // Empty input is a special case here: the length formula used in the loop would give 4 bytes,
  // but the result is empty. The other scheme still emits a padding block.
  EXPECT_EQ(legacy.encrypt(""), "");
  EXPECT_EQ(gm.encrypt("").size(), 16u);
  // Data sizes run from 2 to 71 in steps of 3. As 3 shares no factor with 16, the 24 sizes reach
  // every remainder modulo 4 and modulo 16.
  for (size_t length = 1; length <= 70; length += 3) {
    SCOPED_TRACE(length);
    const std::string data = std::string(2, '\0') + pattern(length - 1).substr(0, length - 1);
    ASSERT_EQ(data.size(), length + 1);
    const std::string lc = legacy.encrypt(data);
    // Rounds up to whole 4-byte words and adds one more: 2 bytes give 8, and 5 bytes give 12.
    EXPECT_EQ(lc.size(), 4 * ((data.size() + 3) / 4 + 1));
    EXPECT_EQ(legacy.decrypt(lc), data);
    const std::string gc = gm.encrypt(data);
    EXPECT_EQ(gc.size(), (data.size() + 16) / 16 * 16);
    EXPECT_EQ(gm.decrypt(gc), data);
  }
}

// The fallback line goes to the log, which off Android is standard error as
// "W/Risk: <message>" lines.
TEST(CreateCipherScheme, ChoosesByAlgorithmOption) {
  // The present flag separates a missing option from an empty one. Matching is exact: a different
  // case or a trailing space falls back with a log line, while a missing, empty or "legacy" value
  // selects the same scheme silently.
  const struct {
    bool present;
    const char* value;
    bool legacy;
    bool logs;
  } cases[] = {
      {false, "", true, false},      {true, "legacy", true, false}, {true, "", true, false},
      {true, "gm", false, false},    {true, "GM", true, true},      {true, "gm ", true, true},
      {true, "legacy ", true, true}, {true, "Legacy", true, true},  {true, "sm4", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // An unrelated key holding "gm" is in the map throughout, so the choice must come from
    // KEY_MANAGER_ALGORITHM and not from some other entry.
    OptionMap options{{"KEY_OTHER", "gm"}};
    if (c.present) options["KEY_MANAGER_ALGORITHM"] = c.value;
    // Capture has to begin before the factory runs and end before the ASSERT below, whose early
    // return would otherwise leave standard error redirected.
    testing::internal::CaptureStderr();
    const std::unique_ptr<CipherScheme> scheme = createCipherScheme(options, kSeed);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(scheme->isLegacy, c.legacy ? 1 : 0);
    EXPECT_EQ(scheme->seed, kSeed);
    if (c.legacy) {
      // Checks the concrete class as well as the isLegacy field; the cast only inspects the
      // object, which scheme still owns.
      EXPECT_NE(dynamic_cast<LegacyScheme*>(scheme.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<GuoMiCipherScheme*>(scheme.get()), nullptr);
    }
    // Compares the whole captured text, so a missing newline or an additional line fails, as does
    // output in the silent cases.
    EXPECT_EQ(log, c.logs ? "W/Risk: the alg " + std::string(c.value) +
                                " is not support, fall back to LEGACY\n"
                          : "");
  }
}

}  // namespace
}  // namespace risk
