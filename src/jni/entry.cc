// The library's entry point: JNI_OnLoad binds the native methods to the host
// class. Nothing of the core runs at load time.
#include <jni.h>

#include "jni/java_host.h"
#include "jni/jni_calls.h"
#include "jni/jvm.h"
#include "jni/natives.h"
#include "platform/log.h"
#include "risk_config.h"

namespace risk {

namespace {

// The PLT-hook kit's signal guard would be initialised here; the kit is not
// part of this build, so the hook point does nothing.
void initHookKitSignalGuard() {}

void bindNatives(JNIEnv* env) {
  jclass local = jniFindClass(env, kHostClassName);
  if (local == nullptr) return;
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  setHostClass(global);
  // One registration per method, so a method missing on the Java side costs
  // only itself.
  const JNINativeMethod* methods = nativeMethods();
  for (size_t i = 0; i < kNativeMethodCount; ++i) jniRegisterNative(env, local, &methods[i], 1);
  jniDeleteLocalRef(env, local);
}

}  // namespace

}  // namespace risk

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  risk::RiskLog(risk::kLogInfo, "Risk %s %s", RISK_VERSION_TEXT, RISK_CPU_NAME);
  risk::initHookKitSignalGuard();
  risk::setJavaVm(vm);
  risk::JniEnvScope scope;
  if (scope.env() == nullptr) {
    risk::RiskLog(risk::kLogWarn, "fail to get JNIEnv");
    return JNI_VERSION_1_6;
  }
  risk::bindNatives(scope.env());
  return JNI_VERSION_1_6;
}
