// The guarded JNI calls: every member checks for a pending Java exception
// after each JNI call that can raise one, clears it and returns its default
// (null, 0, false or the default the caller passes). None of them leaves an
// exception pending, and none calls JNI on a null object or class.
//
// Local references that a member creates for its own use (an object's class,
// a class looked up by name) are deleted before it returns; references it
// returns belong to the caller. Arguments of the called Java methods are
// passed as C variable arguments, with the types the JNI "V" calls read:
// jint for I/Z/B/C/S (promoted), jlong for J, jdouble for F/D, jobject for L.
//
// Also here: RAII holders for local references (LocalRef) and for the
// modified UTF-8 characters of a Java string (ScopedUtfChars).
#ifndef RISK_JNI_JNI_CALLS_H_
#define RISK_JNI_JNI_CALLS_H_

#include <jni.h>

#include <atomic>
#include <cstddef>

namespace risk {

// Clears a pending exception; true when there was one.
bool jniClearException(JNIEnv* env);

jclass jniFindClass(JNIEnv* env, const char* name);
jmethodID jniGetMethodId(JNIEnv* env, jclass cls, const char* name, const char* sig);
jmethodID jniGetStaticMethodId(JNIEnv* env, jclass cls, const char* name, const char* sig);
jfieldID jniGetFieldId(JNIEnv* env, jclass cls, const char* name, const char* sig);
jfieldID jniGetStaticFieldId(JNIEnv* env, jclass cls, const char* name, const char* sig);
jclass jniGetObjectClass(JNIEnv* env, jobject obj);

// Instance calls on the object's own class.
jobject jniCallObjectMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, ...);
void jniCallVoidMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, ...);
jboolean jniCallBooleanMethod(JNIEnv* env, jboolean def, jobject obj, const char* name,
                              const char* sig, ...);
jint jniCallIntMethod(JNIEnv* env, jint def, jobject obj, const char* name, const char* sig, ...);

// Instance calls with the method looked up on the class named className.
// slot, when not null, caches the method ID across calls (a lookup that
// fails is retried next time).
jobject jniCallObjectMethodOf(JNIEnv* env, const char* className, std::atomic<jmethodID>* slot,
                              jobject obj, const char* name, const char* sig, ...);
jboolean jniCallBooleanMethodOf(JNIEnv* env, jboolean def, const char* className, jobject obj,
                                const char* name, const char* sig, ...);
jint jniCallIntMethodOf(JNIEnv* env, jint def, const char* className, jobject obj,
                        const char* name, const char* sig, ...);

// Static calls on a class reference.
jobject jniCallStaticObjectMethod(JNIEnv* env, jclass cls, const char* name, const char* sig, ...);
void jniCallStaticVoidMethod(JNIEnv* env, jclass cls, const char* name, const char* sig, ...);
jboolean jniCallStaticBooleanMethod(JNIEnv* env, jboolean def, jclass cls, const char* name,
                                    const char* sig, ...);
jint jniCallStaticIntMethod(JNIEnv* env, jint def, jclass cls, const char* name, const char* sig,
                            ...);
jobject jniCallStaticObjectMethodByName(JNIEnv* env, const char* className, const char* name,
                                        const char* sig, ...);

// Static calls through a method ID the caller already has.
jobject jniCallStaticObjectMethodId(JNIEnv* env, jclass cls, jmethodID method, ...);
bool jniCallStaticVoidMethodId(JNIEnv* env, jclass cls, jmethodID method, ...);
bool jniCallStaticIntMethodId(JNIEnv* env, jint* out, jclass cls, jmethodID method, ...);

// Fields.
jint jniGetIntField(JNIEnv* env, jobject obj, const char* name, jint def);
jobject jniGetObjectField(JNIEnv* env, jobject obj, const char* name, const char* sig);
jobject jniGetStaticObjectField(JNIEnv* env, jclass cls, const char* name, const char* sig);
jobject jniGetStaticObjectFieldByName(JNIEnv* env, const char* className, const char* name,
                                      const char* sig);
jint jniGetStaticIntField(JNIEnv* env, jclass cls, const char* name, jint def);
void jniSetStaticObjectField(JNIEnv* env, jclass cls, const char* name, const char* sig,
                             jobject value);

jobject jniNewObjectByName(JNIEnv* env, const char* className, const char* ctorSig, ...);

// RegisterNatives; true when the methods were bound.
bool jniRegisterNative(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count);

// Arrays: 0 / null for a null array or a failed access.
jsize jniArrayLength(JNIEnv* env, jarray array);
jobject jniArrayElement(JNIEnv* env, jobjectArray array, jsize index);
// IsInstanceOf against the class named className; false for null.
bool jniIsInstanceOf(JNIEnv* env, jobject obj, const char* className);

void jniDeleteLocalRef(JNIEnv* env, jobject ref);

// Owns one local reference and deletes it at the end of its scope.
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
  T release() {
    T ref = ref_;
    ref_ = nullptr;
    return ref;
  }
  void reset(T ref = nullptr) {
    if (ref_ != nullptr) jniDeleteLocalRef(env_, ref_);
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

#endif  // RISK_JNI_JNI_CALLS_H_
