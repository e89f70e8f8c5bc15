#include "crypto/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace risk {
namespace crypto_internal {
namespace {

struct Features {
  bool aesNi = false;
  bool bmi2 = false;
};

Features detect() {
  Features f;
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    f.aesNi = (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    f.bmi2 = (ebx & bit_BMI) != 0 && (ebx & bit_BMI2) != 0;
  }
#endif
  return f;
}

const Features& features() {
  static const Features f = detect();
  return f;
}

}  // namespace

bool cpuHasAesNi() { return features().aesNi; }
bool cpuHasBmi2() { return features().bmi2; }

}  // namespace crypto_internal
}  // namespace risk
