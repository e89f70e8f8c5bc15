// Natives of com.qz.risktest.GateProbe: each one does, on purpose, something
// that the JVM under -Xcheck:jni only reports in its output, so that the
// self-tests of run_jvm_test.sh can show that the wrapper fails such a run.
// None of them is used by any other test.
#include <jni.h>
#include <signal.h>

#include <cstring>

namespace {

struct sigaction gVmSegvAction;

// Hands every SIGSEGV on to the VM's own handler, so the VM keeps working
// (it uses the signal for implicit null checks and safepoint polls).
void forwardSegv(int sig, siginfo_t* info, void* context) {
  if ((gVmSegvAction.sa_flags & SA_SIGINFO) != 0) {
    gVmSegvAction.sa_sigaction(sig, info, context);
  } else if (gVmSegvAction.sa_handler != SIG_DFL && gVmSegvAction.sa_handler != SIG_IGN) {
    gVmSegvAction.sa_handler(sig);
  }
}

}  // namespace

extern "C" {

// Calls GateProbe.throwNow(), then makes another JNI call with its exception
// still pending, and returns with it pending.
JNIEXPORT void JNICALL Java_com_qz_risktest_GateProbe_callWithExceptionPending(JNIEnv* env,
                                                                               jclass cls) {
  jmethodID thrower = env->GetStaticMethodID(cls, "throwNow", "()V");
  if (thrower == nullptr) return;
  env->CallStaticVoidMethod(cls, thrower);
  jclass string = env->FindClass("java/lang/String");
  if (string != nullptr) env->DeleteLocalRef(string);
}

// Replaces the VM's SIGSEGV handler by one that forwards to it; true when
// the replacement is in place.
JNIEXPORT jboolean JNICALL Java_com_qz_risktest_GateProbe_replaceSegvHandler(JNIEnv*, jclass) {
  // The VM's action is read before ours goes in: a SIGSEGV on another thread
  // right after the switch must already find it. Ours blocks what the VM's
  // blocks, so only the handler differs.
  if (sigaction(SIGSEGV, nullptr, &gVmSegvAction) != 0) return JNI_FALSE;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &forwardSegv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  action.sa_mask = gVmSegvAction.sa_mask;
  return sigaction(SIGSEGV, &action, nullptr) == 0 ? JNI_TRUE : JNI_FALSE;
}

// Makes a JNI call between GetPrimitiveArrayCritical and its release;
// returns the array's length as that call saw it.
JNIEXPORT jint JNICALL Java_com_qz_risktest_GateProbe_callInsideCriticalRegion(JNIEnv* env, jclass,
                                                                               jbyteArray array) {
  void* bytes = env->GetPrimitiveArrayCritical(array, nullptr);
  if (bytes == nullptr) return -1;
  const jint length = env->GetArrayLength(array);
  env->ReleasePrimitiveArrayCritical(array, bytes, JNI_ABORT);
  return length;
}

}  // extern "C"
