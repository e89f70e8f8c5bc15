// A Java VM inside a benchmark process: libjvm is opened at run time, as the
// java launcher opens it (a link-time dependency would have the linker check
// symbols that the JVM resolves for itself), and one VM is created with the
// given options. Used once per process, on the benchmark's main thread.
#ifndef RISK_BENCH_BENCH_JVM_H_
#define RISK_BENCH_BENCH_JVM_H_

#include <dlfcn.h>
#include <jni.h>

#include <string>
#include <vector>

namespace risk {
namespace bench {

// The VM and the main thread's environment; false with *error set when
// libjvm cannot be opened or the VM does not start.
inline bool createBenchJvm(const char* libjvm, const std::vector<std::string>& options, JavaVM** vm,
                           JNIEnv** env, std::string* error) {
  void* handle = dlopen(libjvm, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "libjvm did not open";
    return false;
  }
  using CreateFn = jint (*)(JavaVM**, void**, void*);
  auto create = reinterpret_cast<CreateFn>(dlsym(handle, "JNI_CreateJavaVM"));
  if (create == nullptr) {
    *error = "no JNI_CreateJavaVM";
    return false;
  }
  std::vector<JavaVMOption> vmOptions;
  for (const std::string& option : options) {
    vmOptions.push_back(JavaVMOption{const_cast<char*>(option.c_str()), nullptr});
  }
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  args.ignoreUnrecognized = JNI_FALSE;
  if (create(vm, reinterpret_cast<void**>(env), &args) != JNI_OK) {
    *error = "the JVM did not start";
    return false;
  }
  return true;
}

}  // namespace bench
}  // namespace risk

#endif  // RISK_BENCH_BENCH_JVM_H_
