// Run-time detection of the processor features that the crypto code can use.
// Internal to crypto. Answers are computed once and cached; safe to call from
// any thread. Vector extensions count only when the operating system saves
// their registers (the YMM state, and for AVX-512 the opmask and ZMM states,
// enabled in XCR0). The 32-bit build never reports the 256-bit extensions
// (AVX2, GFNI on AVX2, AVX-512VL), so that the library runs no 256-bit code in
// a 32-bit host process.
#ifndef RISK_CRYPTO_CPU_FEATURES_H_
#define RISK_CRYPTO_CPU_FEATURES_H_

namespace risk {
namespace crypto_internal {

// The AES instructions and SSE4.1.
bool cpuHasAesNi();
// BMI1 and BMI2 (non-destructive rotations, and-not).
bool cpuHasBmi2();
// SSE2 (always there on x86_64).
bool cpuHasSse2();
// SSSE3 (byte shuffles) and the AES instructions: the SM4 engine built on
// the AES S-box.
bool cpuHasSsse3Aes();
// AVX with the YMM state enabled.
bool cpuHasAvx();
// AVX2 with the YMM state enabled.
bool cpuHasAvx2();
// AVX2 and the Galois-field instructions (GFNI).
bool cpuHasAvx2Gfni();
// AVX-512F and AVX-512VL with the opmask and ZMM states enabled.
bool cpuHasAvx512Vl();

}  // namespace crypto_internal
}  // namespace risk

#endif  // RISK_CRYPTO_CPU_FEATURES_H_
