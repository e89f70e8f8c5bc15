// Random bytes from the kernel, for what needs unpredictable values (the
// libuuid inside the library, through getrandom): getrandom where the system
// library has it (bionic from API level 28 on; reached through a weak
// reference, so that the library still loads on older levels), otherwise
// reads of /dev/urandom. Both give the kernel's random bytes; they differ
// only before the kernel's pool is first seeded, where /dev/urandom answers
// at once and getrandom without GRND_NONBLOCK waits.
//
// Every shared object and program of a Debian build linked with the platform
// layer is linked with -Wl,--wrap=getrandom (src/CMakeLists.txt), so that
// every call of getrandom in it, libuuid's too, lands in __wrap_getrandom
// below; Android builds compile libuuid calling __wrap_getrandom. Thread-safe; holds
// no descriptor between calls.
#ifndef RISK_PLATFORM_RANDOM_BYTES_H_
#define RISK_PLATFORM_RANDOM_BYTES_H_

#include <sys/types.h>

#include <cstddef>

namespace risk {

// Fills size bytes; false (with some bytes possibly written) when the
// source failed.
bool fillRandomBytes(void* buffer, size_t size);

enum class RandomSource {
  kAutomatic,  // getrandom when the system library has it, else kUrandom
  kGetrandom,  // getrandom (fails with ENOSYS when the system library lacks it)
  kUrandom,    // reads of /dev/urandom
};
// True when the system library has getrandom.
bool getrandomAvailable();
// Test support: the source every later call uses, process-wide.
void setRandomSourceForTest(RandomSource source);

}  // namespace risk

// getrandom's contract: bytes written (size, or fewer when interrupted), or
// -1 with errno. flags (GRND_NONBLOCK, GRND_RANDOM) reach getrandom; the
// /dev/urandom path never blocks and ignores them.
extern "C" ssize_t __wrap_getrandom(void* buffer, size_t size, unsigned int flags);

#endif  // RISK_PLATFORM_RANDOM_BYTES_H_
