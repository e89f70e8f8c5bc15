// The C++ runtime's per-thread exception state, kept without ELF
// thread-local storage.
//
// The shared object links the C++ runtime statically. Its exception support
// keeps, per thread, the stack of caught exceptions and the count of
// exceptions in flight, and reaches them through __cxa_get_globals and
// __cxa_get_globals_fast; the runtime's own definitions put that state in
// an ELF TLS variable, which needs TLS relocations that Android's loader
// handles only from API level 29 on (before, the library does not load).
// These definitions, linked into the shared object ahead of the runtime's
// archive, take their place: one pthread key, a zeroed record per thread
// made on its first use and freed when the thread ends.
//
// Thread safety: every thread sees only its own record; the key is made
// once (pthread_once). A thread that cannot get a record (no memory, no
// key) ends the process through std::terminate, as the runtime does when
// its own per-thread state cannot be had.
#include <pthread.h>

#include <cstdlib>
#include <exception>

namespace {

// The runtime's record (cxxabi's __cxa_eh_globals on i386 and x86_64).
struct EhGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

pthread_key_t gKey;
bool gKeyMade = false;
pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;

// Runs when a thread that used exceptions ends. A caught exception still on
// its stack then (the thread ended inside a handler) is not destroyed.
void freeRecord(void* record) { std::free(record); }

void makeKey() { gKeyMade = pthread_key_create(&gKey, freeRecord) == 0; }

EhGlobals* record() {
  pthread_once(&gKeyOnce, makeKey);
  if (!gKeyMade) std::terminate();
  void* existing = pthread_getspecific(gKey);
  if (existing != nullptr) return static_cast<EhGlobals*>(existing);
  void* made = std::calloc(1, sizeof(EhGlobals));
  if (made == nullptr || pthread_setspecific(gKey, made) != 0) std::terminate();
  return static_cast<EhGlobals*>(made);
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void* __cxa_get_globals() noexcept {
  return record();
}

extern "C" __attribute__((visibility("hidden"))) void* __cxa_get_globals_fast() noexcept {
  return record();
}
