// Natives of com.qz.risktest.InjectionProbe (test-only, in risk_jvm_testlib):
// drive the injection checks from a real JVM until the start-up schedule
// calls them, and make the fixtures they must find (anonymous code, a
// writable system-code page, an anonymous ELF image, an inline hook of our
// own engine on a libc entry).
//
// Events: startRecording installs a recorder as the testlib's event sink (no
// queue: the sink runs on the thread that sends, the monitor's hooks
// included); events() returns the INJECT events so far as "code message".
// The monitor's gate is a flag of this file, set by setReporting.
#include <dlfcn.h>
#include <jni.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/types.h"
#include "checks/injection/injection_checks.h"
#include "checks/injection/java_injection_checks.h"
#include "checks/injection/load_monitor.h"
#include "events/event_dispatcher.h"
#include "jni/conversions.h"
#include "jni/java_host.h"
#include "jni/jni_calls.h"
#include "jni/scoped_refs.h"
#include "platform/hook/inline_hook.h"
#include "platform/loaded_libraries.h"

namespace {

using risk::LocalRef;

// Runs the load monitor and the injection scans for a Java test and turns what they find into
// string arrays. Results take two paths: the scan natives that return an array convert their
// findings directly, while events sent to the installed sink reach recordEvent, gather in gEvents
// and are read back by events(). The gate flag, the event list and the fixture pointers are
// process-wide and outlast a call, so a test has to reset, clear or unmap what it set up. Nothing
// is recorded before startRecording, and the gate reads false until setReporting turns it on.
std::atomic<bool> gReporting{false};
// Handed to installLoadMonitor as a plain function pointer, so it can carry no state of its own.
// The flag is atomic because a hook may ask on another thread than the one that called
// setReporting.
bool reportingGate() { return gReporting.load(); }

// The sink may run on a thread that is loading a library while Java reads or clears the list, so
// recordEvent, events and clearEvents all take this lock.
std::mutex gEventsMutex;
std::vector<std::string> gEvents;  // guarded by gEventsMutex

// Other event types are dropped before the lock is taken. A null message counts as empty, so code
// 7 without a message is stored as "7 " with the space.
void recordEvent(void*, int32_t type, int32_t code, const char* message) {
  if (type != risk::EVENT_INJECT) return;
  std::lock_guard<std::mutex> lock(gEventsMutex);
  gEvents.push_back(std::to_string(code) + " " + (message != nullptr ? message : ""));
}

// Keeps the order of items. An empty vector gives an array of length 0, so null tells Java that
// the array itself could not be made.
jobjectArray toStringArray(JNIEnv* env, const std::vector<std::string>& items) {
  LocalRef<jclass> cls(env, risk::jniFindClass(env, "java/lang/String"));
  if (!cls) return nullptr;
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(items.size()), cls.get(), nullptr);
  // A failed allocation raises a Java exception as well; it is cleared so that the caller sees a
  // null result and not a throw.
  if (risk::jniClearException(env) || array == nullptr) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    // Lives for one pass only, so a long list does not pile up local references until the native
    // returns.
    LocalRef<jstring> s(env, risk::toJavaString(env, items[i]));
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s.get());
    // A failed store must not leave its exception pending for the JNI calls of the next pass; that
    // element just stays null.
    risk::jniClearException(env);
  }
  return array;
}

// Gives each finding the form that recordEvent gives an event, code, space, message, so a test can
// compare both in the same way.
jobjectArray findingsArray(JNIEnv* env, const risk::injection::Findings& findings) {
  std::vector<std::string> lines;
  for (const risk::injection::Finding& f : findings)
    lines.push_back(std::to_string(f.code) + " " + f.message);
  return toStringArray(env, lines);
}

// Null and the empty string look the same afterwards, so a caller that must tell them apart tests
// the jstring itself, as dlopenResult does.
std::string text(JNIEnv* env, jstring s) {
  return s == nullptr ? std::string() : risk::toStdString(env, s);
}

// xor eax, eax; ret
struct AnonymousCode {
  // Stays null when mapping or protecting failed. The size is set in either case, so callers must
  // test page and not size.
  void* page = nullptr;
  size_t size = 0;
};

// Writes the code while the page is writable and only then trades write for execute, so the page
// never has both rights. On success the caller owns the mapping and has to unmap it.
AnonymousCode mapReturnZero() {
  AnonymousCode code;
  code.size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, code.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return code;
  static const uint8_t kReturnZero[] = {0x31, 0xc0, 0xc3};
  std::memcpy(p, kReturnZero, sizeof kReturnZero);
  if (mprotect(p, code.size, PROT_READ | PROT_EXEC) != 0) {
    // The result still has a null page here, so the caller could not unmap it later.
    munmap(p, code.size);
    return code;
  }
  code.page = p;
  return code;
}

// Gives 0 when the symbol is not found. The page fixture and the hook fixture both use this
// lookup, so they act on the same entry.
uintptr_t libcAccess() {
  risk::ExportedSymbol symbol;
  return risk::findExportedSymbol("libc.so.6", "access", &symbol) ? symbol.address : 0;
}

using AccessFn = int (*)(const char*, int);
// Filled in by installInlineHook with the way to the original function. The replacement must call
// through it, because calling the hooked entry would lead straight back into the replacement.
void* gAccessEntry = nullptr;
std::atomic<int> gAccessCalls{0};
int countingAccess(const char* path, int mode) {
  gAccessCalls.fetch_add(1);
  // The acquire load pairs with the publishing of the pointer: another thread can enter the
  // replacement as soon as the entry is patched.
  return reinterpret_cast<AccessFn>(__atomic_load_n(&gAccessEntry, __ATOMIC_ACQUIRE))(path, mode);
}

// An anonymous copy of a library's ELF header page, followed by anonymous code.
void* gElfImage = nullptr;

// The argument is an atomic counter on the creator's stack, so the creator has to join this thread
// before it returns.
void* countThread(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_InjectionProbe_installMonitor(JNIEnv* env,
                                                                                  jclass) {
  risk::injection::installLoadMonitor(&reportingGate);
  risk::injection::MonitorHookState states[16];
  size_t count = risk::injection::loadMonitorState(states, 16);
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    lines.push_back(std::string(states[i].group) + " " + states[i].symbol + " " +
                    risk::hookStatusName(states[i].status) + " patch at +" +
                    std::to_string(states[i].patchOffset));
  }
  return toStringArray(env, lines);
}

JNIEXPORT void JNICALL Java_com_qz_risktest_InjectionProbe_setReporting(JNIEnv*, jclass,
                                                                        jboolean on) {
  gReporting = on == JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_qz_risktest_InjectionProbe_startRecording(JNIEnv*, jclass) {
  // The context is null because recordEvent ignores it. Events recorded earlier stay in the list
  // until clearEvents.
  risk::setEventSink(nullptr, &recordEvent);
}

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_InjectionProbe_events(JNIEnv* env, jclass) {
  risk::injection::flushLoadMonitor();  // what the hooks queued, judged
  std::vector<std::string> copy;
  {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    copy = gEvents;
  }
  return toStringArray(env, copy);
}

// Leaves the sink and the gate alone, so a test can call it between two steps and then see the
// events of the second step only.
JNIEXPORT void JNICALL Java_com_qz_risktest_InjectionProbe_clearEvents(JNIEnv*, jclass) {
  std::lock_guard<std::mutex> lock(gEventsMutex);
  gEvents.clear();
}

// ---- the scans ----

JNIEXPORT void JNICALL Java_com_qz_risktest_InjectionProbe_runStartupScans(JNIEnv*, jclass,
                                                                           jlong mask) {
  // The cast keeps the bits of the signed jlong, so a Java mask of -1 selects all 64 bits.
  risk::injection::runInjectionScans(&risk::jniHostBridge(), static_cast<uint64_t>(mask));
}

// As with the other scans that return an array, no findings give an empty array and not null.
JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_InjectionProbe_scanLoadedLibraries(JNIEnv* env,
                                                                                       jclass) {
  return findingsArray(env, risk::injection::scanLoadedLibraries());
}

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_InjectionProbe_scanMemoryMaps(JNIEnv* env,
                                                                                  jclass) {
  return findingsArray(env, risk::injection::scanMemoryMaps());
}

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_InjectionProbe_scanEntryPoints(JNIEnv* env,
                                                                                   jclass) {
  return findingsArray(env, risk::injection::scanEntryPoints());
}

JNIEXPORT jobjectArray JNICALL
Java_com_qz_risktest_InjectionProbe_scanJavaHookFrameworks(JNIEnv* env, jclass) {
  return findingsArray(env, risk::injection::scanJavaHookFrameworks(risk::jniHostBridge()));
}

// I6 with the built-in rules plus one method that must not be native.
JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_InjectionProbe_scanJavaHookFrameworksWithMethod(
    JNIEnv* env, jclass, jstring cls, jstring method, jstring signature) {
  // These copies have to outlive the scan: the rule holds their character pointers, and the rule
  // set in turn only points at the rule.
  const std::string c = text(env, cls);
  const std::string m = text(env, method);
  const std::string s = text(env, signature);
  risk::injection::JavaHookRules rules = risk::injection::builtinJavaHookRules();
  const risk::injection::NativeMethodRule extra[] = {
      {c.c_str(), m.c_str(), s.c_str(), false, "test"}};
  // The assignment swaps the whole nativeMethods span for this single entry; the other rule groups
  // keep their built-in values.
  rules.nativeMethods = risk::injection::RuleSpan<risk::injection::NativeMethodRule>{extra, 1};
  return findingsArray(env, risk::injection::scanJavaHookFrameworks(risk::jniHostBridge(), rules));
}

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_InjectionProbe_scanAgentPackages(JNIEnv* env,
                                                                                     jclass) {
  return findingsArray(env, risk::injection::scanAgentPackages(risk::jniHostBridge()));
}

// ---- what the hooked functions return ----

JNIEXPORT jstring JNICALL Java_com_qz_risktest_InjectionProbe_dlopenResult(JNIEnv* env, jclass,
                                                                           jstring path,
                                                                           jint mode) {
  const std::string p = text(env, path);
  // Throws away an error left by an earlier loader call, so the text read below belongs to this
  // dlopen.
  dlerror();
  // A marker: if 4321 is read back, neither the loader nor a hook around it left a change in
  // errno.
  errno = 4321;
  // A null path is passed on as null, which asks dlopen for the main program.
  void* handle = dlopen(path == nullptr ? nullptr : p.c_str(), mode);
  // Saved at once, since dlerror and the string work below may change errno.
  const int saved = errno;
  const char* error = dlerror();
  // The error text is copied before dlclose, which may replace it. A load that left errno alone
  // reads "loaded=1 errno=4321 error=".
  std::string out = std::string("loaded=") + (handle != nullptr ? "1" : "0") +
                    " errno=" + std::to_string(saved) + " error=" + (error != nullptr ? error : "");
  if (handle != nullptr) dlclose(handle);
  return risk::toJavaString(env, out);
}

// Drops every reference to the loaded library whose path holds `name`: ours
// from a no-load dlopen and the one the JVM's System.load took. "absent"
// when no such library is loaded; else "mapped=0|1" after the drop.
JNIEXPORT jstring JNICALL Java_com_qz_risktest_InjectionProbe_dropLibrary(JNIEnv* env, jclass,
                                                                          jstring name) {
  const std::string wanted = text(env, name);
  struct Found {
    const std::string* wanted;
    std::string path;
  } found{&wanted, ""};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Found* f = static_cast<Found*>(data);
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, f->wanted->c_str())) {
          f->path = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &found);
  if (found.path.empty()) return risk::toJavaString(env, "absent");
  void* handle = dlopen(found.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return risk::toJavaString(env, "absent");
  dlclose(handle);  // ours
  dlclose(handle);  // the JVM's
  void* again = dlopen(found.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (again != nullptr) dlclose(again);
  return risk::toJavaString(env, std::string("mapped=") + (again != nullptr ? "1" : "0"));
}

// Reports what a caller of pthread_create can see. A thread that ran while errno stayed untouched
// gives "result=0 errno=5432 ran=1".
JNIEXPORT jstring JNICALL Java_com_qz_risktest_InjectionProbe_pthreadCreateResult(JNIEnv* env,
                                                                                  jclass,
                                                                                  jlong stackSize) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Zero or a negative size keeps the default stack; so does a size that the thread library
  // refuses.
  if (stackSize > 0) pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize));
  std::atomic<int> ran{0};
  pthread_t thread;
  errno = 5432;
  const int result = pthread_create(&thread, &attr, &countThread, &ran);
  const int saved = errno;
  pthread_attr_destroy(&attr);
  // The handle is valid only if the thread was created. The join also ends the thread's use of
  // ran, which lives on this stack, before it is read.
  if (result == 0) pthread_join(thread, nullptr);
  return risk::toJavaString(env, "result=" + std::to_string(result) + " errno=" +
                                     std::to_string(saved) + " ran=" + std::to_string(ran.load()));
}

// dlopen of `name` called from the library at callerPath (its run path).
JNIEXPORT jboolean JNICALL Java_com_qz_risktest_InjectionProbe_openByNameFrom(JNIEnv* env, jclass,
                                                                              jstring callerPath,
                                                                              jstring name) {
  // The open has to be made by code inside this library, because the loader searches the run path
  // of the library that calls it and not that of the test library.
  void* caller = dlopen(text(env, callerPath).c_str(), RTLD_NOW);
  if (caller == nullptr) return JNI_FALSE;
  auto open =
      reinterpret_cast<void* (*)(const char*, int)>(dlsym(caller, "risk_fixture_open_by_name"));
  void* found = open != nullptr ? open(text(env, name).c_str(), RTLD_NOW) : nullptr;
  // After this, found serves only as a yes or no. The caller library must stay loaded until open
  // has returned, as open is code inside it.
  if (found != nullptr) dlclose(found);
  dlclose(caller);
  return found != nullptr ? JNI_TRUE : JNI_FALSE;
}

// ---- fixtures ----

// Starts a thread whose start routine is anonymous executable memory; true
// when it was created and ran to its end.
JNIEXPORT jboolean JNICALL
Java_com_qz_risktest_InjectionProbe_startThreadFromAnonymousCode(JNIEnv*, jclass) {
  AnonymousCode code = mapReturnZero();
  if (code.page == nullptr) return JNI_FALSE;
  pthread_t thread;
  bool ok =
      pthread_create(&thread, nullptr, reinterpret_cast<void* (*)(void*)>(code.page), nullptr) == 0;
  void* result = reinterpret_cast<void*>(1);
  if (ok) ok = pthread_join(thread, &result) == 0 && result == nullptr;
  // The monitor judges the start routine on its own thread, after the call:
  // the code stays mapped until it has.
  risk::injection::flushLoadMonitor();
  munmap(code.page, code.size);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Makes the page of libc's access writable and executable, or read and
// execute again.
JNIEXPORT jboolean JNICALL Java_com_qz_risktest_InjectionProbe_libcCodeWritable(JNIEnv*, jclass,
                                                                                jboolean on) {
  const uintptr_t access = libcAccess();
  if (access == 0) return JNI_FALSE;
  // mprotect wants the start of a page. With pages of 4096 bytes, 0x7f1234 is rounded down to
  // 0x7f1000.
  const uintptr_t page = access & ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
  // Execute is kept in both cases, since other threads may be running functions on this page at
  // that moment.
  const int prot = on == JNI_TRUE ? (PROT_READ | PROT_WRITE | PROT_EXEC) : (PROT_READ | PROT_EXEC);
  return mprotect(reinterpret_cast<void*>(page), static_cast<size_t>(sysconf(_SC_PAGESIZE)),
                  prot) == 0
             ? JNI_TRUE
             : JNI_FALSE;
}

// Hooks libc's access with our own engine (calls go through a counting
// replacement to the original), or takes the hook away again.
JNIEXPORT jboolean JNICALL Java_com_qz_risktest_InjectionProbe_hookLibcAccess(JNIEnv*, jclass,
                                                                              jboolean on) {
  const uintptr_t access = libcAccess();
  if (access == 0) return JNI_FALSE;
  void* target = reinterpret_cast<void*>(access);
  // The target address is enough to take the hook away, so nothing from the install call has to be
  // remembered.
  if (on != JNI_TRUE)
    return risk::removeInlineHook(target) == risk::HookStatus::kOk ? JNI_TRUE : JNI_FALSE;
  if (risk::installInlineHook(target, reinterpret_cast<void*>(&countingAccess), &gAccessEntry) !=
      risk::HookStatus::kOk) {
    return JNI_FALSE;
  }
  // One trial call proves both directions: "/" must still be found by the original, and the
  // counter must go up by exactly one, say from 4 to 5. No other thread should call access in
  // between.
  const int before = gAccessCalls.load();
  const bool works =
      reinterpret_cast<AccessFn>(target)("/", F_OK) == 0 && gAccessCalls.load() == before + 1;
  return works ? JNI_TRUE : JNI_FALSE;
}

// Copies the ELF header of the file at path into an anonymous read-only
// page followed by an anonymous page of code, as a library hidden from the
// loader looks; with a null path, unmaps it again.
JNIEXPORT jboolean JNICALL Java_com_qz_risktest_InjectionProbe_anonymousElfImage(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring path) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (path == nullptr) {
    // The length must match the two pages mapped below. A second call with a null path finds no
    // image and still returns true.
    if (gElfImage != nullptr) munmap(gElfImage, 2 * page);
    gElfImage = nullptr;
    return JNI_TRUE;
  }
  FILE* file = fopen(text(env, path).c_str(), "rb");
  if (file == nullptr) return JNI_FALSE;
  uint8_t header[64];
  // A file shorter than the 64 header bytes fails here, before anything is mapped.
  const bool read = fread(header, 1, sizeof header, file) == sizeof header;
  fclose(file);
  if (!read) return JNI_FALSE;
  uint8_t* image = static_cast<uint8_t*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (image == MAP_FAILED) return JNI_FALSE;
  std::memcpy(image, header, sizeof header);
  // Rights change only after the copy, which needs write access. The header page ends up read-only
  // and the page after it executable, so with 4096-byte pages the code starts at image + 4096.
  if (mprotect(image, page, PROT_READ) != 0 ||
      mprotect(image + page, page, PROT_READ | PROT_EXEC) != 0) {
    munmap(image, 2 * page);
    return JNI_FALSE;
  }
  // Stored only once both pages have their final rights. There is room for one image, so unmap it
  // with a null path before making another.
  gElfImage = image;
  return JNI_TRUE;
}

}  // extern "C"
