/* A shared object that is fit for Android by itself: JNI_OnLoad is its only
   export. The probes of check_elf.sh are built from it with different
   libraries linked in. */
#include <math.h>
#include <zlib.h>

#ifdef PROBE_CALLS_ALLOWED_LIBRARIES
volatile double probeInput = 2.0;
#endif

__attribute__((visibility("default"))) int JNI_OnLoad(void* vm, void* reserved) {
  (void)vm;
  (void)reserved;
#ifdef PROBE_CALLS_ALLOWED_LIBRARIES
  /* Needs libz and libm from their shared objects. */
  return (int)(sqrt(probeInput) * 0) + 0x00010006 + (zlibVersion()[0] == 0);
#else
  return 0x00010006;
#endif
}
