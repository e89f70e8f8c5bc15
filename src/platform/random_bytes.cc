#include "platform/random_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// The system library's getrandom: weak, null where the system library lacks
// it. Debian builds bind libuuid's calls with the linker's --wrap, so it is
// reached by its wrapped name; Android builds compile libuuid with the call
// renamed to __wrap_getrandom (tools/android/third_party), since lld keeps a
// wrapped symbol's strong references.
#if defined(__ANDROID__)
extern "C" ssize_t getrandom(void* buffer, size_t size, unsigned int flags) __attribute__((weak));
#define RISK_SYSTEM_GETRANDOM getrandom
#else
extern "C" ssize_t __real_getrandom(void* buffer, size_t size, unsigned int flags)
    __attribute__((weak));
#define RISK_SYSTEM_GETRANDOM __real_getrandom
#endif

namespace risk {
namespace {

std::atomic<RandomSource> sourceChoice{RandomSource::kAutomatic};

RandomSource chosenSource() {
  RandomSource source = sourceChoice.load(std::memory_order_relaxed);
  if (source != RandomSource::kAutomatic) return source;
  return getrandomAvailable() ? RandomSource::kGetrandom : RandomSource::kUrandom;
}

ssize_t readUrandom(void* buffer, size_t size) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, static_cast<char*>(buffer) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  const int readError = errno;
  close(fd);
  if (done < size) {
    errno = done == 0 && readError != 0 ? readError : EIO;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool getrandomAvailable() { return reinterpret_cast<void*>(&RISK_SYSTEM_GETRANDOM) != nullptr; }

void setRandomSourceForTest(RandomSource source) {
  sourceChoice.store(source, std::memory_order_relaxed);
}

bool fillRandomBytes(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = __wrap_getrandom(static_cast<char*>(buffer) + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace risk

extern "C" ssize_t __wrap_getrandom(void* buffer, size_t size, unsigned int flags) {
  if (risk::chosenSource() == risk::RandomSource::kUrandom) return risk::readUrandom(buffer, size);
  if (!risk::getrandomAvailable()) {
    errno = ENOSYS;
    return -1;
  }
  return RISK_SYSTEM_GETRANDOM(buffer, size, flags);
}
