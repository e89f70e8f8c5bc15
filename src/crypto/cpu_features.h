// Run-time detection of the processor features that the crypto code can use.
// Internal to crypto. Answers are computed once and cached; safe to call from
// any thread.
#ifndef RISK_CRYPTO_CPU_FEATURES_H_
#define RISK_CRYPTO_CPU_FEATURES_H_

namespace risk {
namespace crypto_internal {

// The AES instructions and SSE4.1.
bool cpuHasAesNi();
// BMI1 and BMI2 (non-destructive rotations, and-not).
bool cpuHasBmi2();

}  // namespace crypto_internal
}  // namespace risk

#endif  // RISK_CRYPTO_CPU_FEATURES_H_
