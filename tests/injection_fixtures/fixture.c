/* Shared libraries the injection checks are tested against, built from this
 * one source with one RISK_FIXTURE_* switch each (tests/injection_fixtures/
 * CMakeLists.txt):
 *   plain       nothing special: loaded from the build tree it must raise
 *               nothing; copied to a temporary directory it is the library
 *               "loaded from an unusual location";
 *   agent       exports shaped like an instrumentation agent's;
 *   named       file named like an instrumentation agent, plain exports;
 *   perfkits    the entry points of the open-source hook kits that apps
 *               bundle for their own performance monitoring;
 *   runpath     calls dlopen for a name that only its own run path finds;
 *   runpath_dep the library it finds;
 *   unresolved  needs a symbol nothing defines: the loader refuses it. */
#include <dlfcn.h>

#define RISK_EXPORT __attribute__((visibility("default")))

RISK_EXPORT int risk_fixture_answer(void) { return 42; }

#ifdef RISK_FIXTURE_AGENT
/* The entry point an injector calls, and the embedded engine's initialiser. */
RISK_EXPORT void frida_agent_main(const char* data, void* unused, int* stay) {
  (void)data;
  (void)unused;
  if (stay != 0) *stay = 0;
}
RISK_EXPORT void gum_init_embedded(void) {}
#endif

#ifdef RISK_FIXTURE_PERFKITS
RISK_EXPORT int bytehook_init(int mode, int debug) { return mode + debug; }
RISK_EXPORT int xhook_register(const char* a, const char* b, void* c, void** d) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  return 0;
}
RISK_EXPORT int shadowhook_init(int mode, int debuggable) { return mode + debuggable; }
RISK_EXPORT int DobbyHook(void* address, void* replacement, void** original) {
  (void)address;
  (void)replacement;
  (void)original;
  return 0;
}
#endif

#ifdef RISK_FIXTURE_RUNPATH
/* dlopen called from this library: the loader searches this library's own
 * DT_RUNPATH ($ORIGIN/runpath) only when it sees this library as the caller.
 * A real call, not a tail jump, so that the return address is ours. */
RISK_EXPORT void* risk_fixture_open_by_name(const char* name, int mode) {
  void* handle = dlopen(name, mode);
  __asm__ __volatile__("" ::: "memory");
  return handle;
}
RISK_EXPORT const char* risk_fixture_last_error(void) { return dlerror(); }
#endif

#ifdef RISK_FIXTURE_UNRESOLVED
extern int risk_fixture_missing_data;
RISK_EXPORT int risk_fixture_read_missing(void) { return risk_fixture_missing_data; }
#endif

#ifdef RISK_FIXTURE_RUNPATH_DEP
RISK_EXPORT int risk_fixture_dep_answer(void) { return 7; }
#endif
