// The process's Java VM and the attachment of the current thread to it.
//
// setJavaVm is called once at load; javaVm is read by every thread afterwards
// (an atomic pointer, no lock). JniEnvScope gives the current thread a JNI
// environment for one block of code: a thread that is already attached (a
// Java thread inside a native method, or a native thread inside an outer
// scope) just gets its environment; a native thread that is not attached is
// attached as a daemon for the life of the scope and detached when the scope
// that attached it closes. Nested scopes therefore attach and detach once.
//
// A scope belongs to the thread that opened it: it must end on that thread
// (its environment is that thread's, and only that thread can detach
// itself), so a scope is a local of one block, never a member or a value
// handed to another thread.
#ifndef RISK_JNI_JVM_H_
#define RISK_JNI_JVM_H_

#include <jni.h>

#include <cstdint>
#include <functional>

namespace risk {

void setJavaVm(JavaVM* vm);
JavaVM* javaVm();

class JniEnvScope {
 public:
  JniEnvScope();
  ~JniEnvScope();
  JniEnvScope(const JniEnvScope&) = delete;
  JniEnvScope& operator=(const JniEnvScope&) = delete;

  // The environment of the current thread, or null when none could be had.
  JNIEnv* env() const { return env_; }
  // True when this scope attached the thread and detaches it on close.
  bool attached() const { return attached_; }

 private:
  JNIEnv* env_ = nullptr;
  bool attached_ = false;
};

// Runs fn inside a JniEnvScope; 0 when the scope has no environment.
int32_t withJniEnv(const std::function<int32_t(JNIEnv*)>& fn);

}  // namespace risk

#endif  // RISK_JNI_JVM_H_
