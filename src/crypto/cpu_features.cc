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
  bool sse2 = false;
  bool ssse3Aes = false;
  bool avx = false;
  bool avx2 = false;
  bool avx2Gfni = false;
  bool avx512Vl = false;
};

#if defined(__i386__) || defined(__x86_64__)
// XCR0: which register states the operating system saves.
__attribute__((target("xsave"))) unsigned long long enabledStates() {
  return __builtin_ia32_xgetbv(0);
}
#endif

Features detect() {
  Features f;
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool ymmState = false;
  bool zmmState = false;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    f.aesNi = (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0;
    f.sse2 = (edx & bit_SSE2) != 0;
    f.ssse3Aes = f.sse2 && (ecx & bit_SSSE3) != 0 && (ecx & bit_AES) != 0;
    // XMM (bit 1) and YMM (bit 2) state, when XGETBV may be used at all.
    ymmState = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && (enabledStates() & 6) == 6;
    f.avx = ymmState;
    // Opmask (bit 5), upper halves of ZMM0-15 (6), ZMM16-31 (7).
    zmmState = ymmState && (enabledStates() & 0xe0) == 0xe0;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    f.bmi2 = (ebx & bit_BMI) != 0 && (ebx & bit_BMI2) != 0;
    f.avx2 = ymmState && (ebx & bit_AVX2) != 0;
    f.avx2Gfni = f.avx2 && (ecx & bit_GFNI) != 0;
    f.avx512Vl = zmmState && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512VL) != 0;
  }
#endif
#if defined(__i386__)
  // In 32-bit processes, running 256-bit instructions has been seen to slow
  // the legacy-SSE code that follows for the rest of the process: that would
  // be the host app's code as well. The 32-bit build keeps to 128-bit engines.
  f.avx2 = false;
  f.avx2Gfni = false;
  f.avx512Vl = false;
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
bool cpuHasSse2() { return features().sse2; }
bool cpuHasSsse3Aes() { return features().ssse3Aes; }
bool cpuHasAvx() { return features().avx; }
bool cpuHasAvx2() { return features().avx2; }
bool cpuHasAvx2Gfni() { return features().avx2Gfni; }
bool cpuHasAvx512Vl() { return features().avx512Vl; }

}  // namespace crypto_internal
}  // namespace risk
