/*
 * Keeps the VM pointer in one atomic, from which each scope obtains its thread's environment. The
 * constructor attaches only a detached thread, and the destructor undoes only that attachment.
 * Until setJavaVm stores a VM, withJniEnv returns 0 without running fn.
 */
#include "jni/jvm.h"

#include <atomic>

#include "platform/log.h"

namespace risk {

namespace {

std::atomic<JavaVM*> gJavaVm{nullptr};

// AttachCurrentThreadAsDaemon takes void** in the desktop JDK's jni.h and
// JNIEnv** in Android's; this converts to whichever the header declares.
struct EnvOut {
  JNIEnv** env;
  operator void**() const { return reinterpret_cast<void**>(env); }
  operator JNIEnv**() const { return env; }
};

}  // namespace

// Release pairs with the acquire in javaVm, so a thread that reads the pointer also sees the
// writes made before it.
void setJavaVm(JavaVM* vm) { gJavaVm.store(vm, std::memory_order_release); }

JavaVM* javaVm() { return gJavaVm.load(std::memory_order_acquire); }

JniEnvScope::JniEnvScope() {
  JavaVM* vm = javaVm();
  if (vm == nullptr) {
    RiskLog(kLogError, "jvm_ is null");
    return;
  }
  JNIEnv* env = nullptr;
  const jint status = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (status == JNI_OK) {
    env_ = env;
    return;
  }
  if (status == JNI_EDETACHED) {
    env = nullptr;
    if (vm->AttachCurrentThreadAsDaemon(EnvOut{&env}, nullptr) != JNI_OK || env == nullptr) {
      RiskLog(kLogError, "fail AttachCurrentThread");
      return;
    }
    env_ = env;
    // Stays false in a nested scope, which gets JNI_OK above, so closing that one keeps the outer
    // attachment.
    attached_ = true;
    return;
  }
  RiskLog(kLogError, "The current process not support JNI_VERSION_1_6");
}

JniEnvScope::~JniEnvScope() {
  if (env_ != nullptr && attached_) {
    JavaVM* vm = javaVm();
    if (vm != nullptr) vm->DetachCurrentThread();
  }
  env_ = nullptr;
  attached_ = false;
}

int32_t withJniEnv(const std::function<int32_t(JNIEnv*)>& fn) {
  JniEnvScope scope;
  // Calling an empty fn would throw; 0 can also be fn's own result.
  if (scope.env() == nullptr || !fn) return 0;
  return fn(scope.env());
}

}  // namespace risk
