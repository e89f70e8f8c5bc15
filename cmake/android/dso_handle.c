/* What the NDK's crtbegin_so.o gives a shared object, for the build with
 * Debian's clang (cmake/toolchain-android.cmake), which links without the
 * NDK's start files: __dso_handle, the handle under which the C++ runtime
 * registers the library's static destructors (__cxa_atexit), and their run
 * when the library is unloaded. */
extern void __cxa_finalize(void* dso);

__attribute__((visibility("hidden"))) void* __dso_handle = &__dso_handle;

__attribute__((destructor, used)) static void risk_run_static_destructors(void) {
  __cxa_finalize(&__dso_handle);
}
