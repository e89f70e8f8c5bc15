// The C++ runtime's terminate handler, without the runtime's demangler.
//
// The runtime's default handler (__gnu_cxx::__verbose_terminate_handler)
// names the type of the exception in flight, and for that links the whole
// C++ demangler (some 50 KiB) into the shared object. This definition of
// the handler variable, linked into the shared object ahead of the
// runtime's archive, takes the place of the runtime's own and leaves the
// demangler out: std::terminate aborts at once. The library catches every
// exception at its boundary, so a terminate is a fault either way; an
// application's std::set_terminate still replaces this handler as before.
//
// Thread safety: a constant initialised before any code runs; the runtime
// reads and swaps it atomically.
#include <cstdlib>
#include <exception>

namespace {

[[noreturn]] void abortOnTerminate() noexcept { std::abort(); }

}  // namespace

namespace __cxxabiv1 {

// The runtime's own declaration (in its internal unwind-cxx.h).
extern __attribute__((visibility("hidden"))) std::terminate_handler __terminate_handler;
std::terminate_handler __terminate_handler = abortOnTerminate;

}  // namespace __cxxabiv1
