// Scoped holders of JNI resources that must be given back to the VM:
// LocalRef owns one local reference, ScopedUtfChars the modified UTF-8
// characters of a Java string.
//
// Threads: a holder belongs to the JNI environment it was made with, and that
// environment belongs to one thread. Make, use and destroy a holder on that
// thread, inside the native call or JniEnvScope that produced the
// environment; never keep one in a member or hand it to another thread.
#ifndef RISK_JNI_SCOPED_REFS_H_
#define RISK_JNI_SCOPED_REFS_H_

#include <jni.h>

#include <cstddef>

#include "jni/jni_calls.h"

namespace risk {

// Owns one local reference (or none: null) and deletes it at the end of its
// scope. Not copyable; moving hands the reference over.
template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~LocalRef() { reset(); }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(other.release()) {}

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

  // Gives the reference up without deleting it: the caller now owns it.
  [[nodiscard]] T release() {
    T ref = ref_;
    ref_ = nullptr;
    return ref;
  }

  // Deletes the held reference and holds ref instead. Handed the reference
  // it already holds, it keeps it: deleting it would leave a dead one held.
  void reset(T ref = nullptr) {
    if (ref == ref_) return;
    jniDeleteLocalRef(env_, ref_);
    ref_ = ref;
  }

 private:
  JNIEnv* env_;
  T ref_;
};

// The modified UTF-8 characters of a Java string, released at the end of the
// scope. c_str() is null for a null string or when the VM could not provide
// them (the exception is cleared).
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring str);
  ~ScopedUtfChars();
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;

  const char* c_str() const { return chars_; }
  size_t size() const { return size_; }

 private:
  JNIEnv* env_;
  jstring str_;
  const char* chars_ = nullptr;
  size_t size_ = 0;
};

}  // namespace risk

#endif  // RISK_JNI_SCOPED_REFS_H_
