/*
 * Wraps JNI lookups, calls, field reads and array access so that a Java exception is cleared at
 * once and comes back as null, false, zero or a default chosen by the caller. The by-name calls
 * resolve class and method anew each time and then forward their variadic arguments as a va_list;
 * the ID variants skip the lookup for callers that cache. No state is kept here, and env must
 * belong to the current thread. Objects are returned as local references that the caller has to
 * delete.
 */
#include "jni/jni_calls.h"

#include <cstdarg>

#include "jni/scoped_refs.h"

namespace risk {

// True means that an exception was pending, so the result of the preceding JNI call must be
// discarded. Most JNI functions must not be called with an exception pending, hence the check
// directly after each call that can throw.
bool jniClearException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return true;
  }
  return false;
}

// Takes names in slash form, such as java/lang/Thread, or array descriptors such as [B. On a
// thread attached from native code FindClass sees only the system class loader, so application
// classes may not be found there.
jclass jniFindClass(JNIEnv* env, const char* name) {
  if (name == nullptr) return nullptr;
  jclass cls = env->FindClass(name);
  if (jniClearException(env)) return nullptr;
  return cls;
}

jmethodID jniGetStaticMethodId(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (cls == nullptr) return nullptr;
  jmethodID id = env->GetStaticMethodID(cls, name, sig);
  if (jniClearException(env)) return nullptr;
  return id;
}

namespace {

// Passes a null object through as a null class, which lets instanceMethod and the field readers
// treat a null object like a failed lookup.
jclass objectClass(JNIEnv* env, jobject obj) {
  if (obj == nullptr) return nullptr;
  jclass cls = env->GetObjectClass(obj);
  if (jniClearException(env)) return nullptr;
  return cls;
}

// The method of the object's own class; 0 when the object is null or the
// lookup fails.
jmethodID instanceMethod(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  // The class reference is deleted on return, yet the method ID stays valid: the live object keeps
  // its class loaded.
  LocalRef<jclass> cls(env, objectClass(env, obj));
  if (!cls) return nullptr;
  jmethodID id = env->GetMethodID(cls.get(), name, sig);
  if (jniClearException(env)) return nullptr;
  return id;
}

// Consumes args; the caller may only call va_end on it afterwards.
jobject callObject(JNIEnv* env, jobject obj, jmethodID method, va_list args) {
  jobject result = env->CallObjectMethodV(obj, method, args);
  if (jniClearException(env)) {
    // A result with an exception pending is not used (never set by the VM).
    if (result != nullptr) env->DeleteLocalRef(result);
    return nullptr;
  }
  return result;
}

jobject callStaticObject(JNIEnv* env, jclass cls, jmethodID method, va_list args) {
  jobject result = env->CallStaticObjectMethodV(cls, method, args);
  if (jniClearException(env)) {
    if (result != nullptr) env->DeleteLocalRef(result);
    return nullptr;
  }
  return result;
}

}  // namespace

// The arguments after sig must match it in number and type, as nothing checks them. The lookup
// comes before va_start, so the early return needs no va_end.
jobject jniCallObjectMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, ...) {
  jmethodID method = instanceMethod(env, obj, name, sig);
  if (method == nullptr) return nullptr;
  va_list args;
  va_start(args, sig);
  jobject result = callObject(env, obj, method, args);
  va_end(args);
  return result;
}

// def stands for a null object, a missing method and an exception alike. To notice failure, pass a
// value the method cannot return, as with -1 for getModifiers().
jint jniCallIntMethod(JNIEnv* env, jint def, jobject obj, const char* name, const char* sig, ...) {
  jmethodID method = instanceMethod(env, obj, name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  jint result = env->CallIntMethodV(obj, method, args);
  va_end(args);
  return jniClearException(env) ? def : result;
}

// cls must stay alive until the call is done; its LocalRef deletes it on each return path.
jobject jniCallStaticObjectMethodByName(JNIEnv* env, const char* className, const char* name,
                                        const char* sig, ...) {
  LocalRef<jclass> cls(env, jniFindClass(env, className));
  if (!cls) return nullptr;
  jmethodID method = jniGetStaticMethodId(env, cls.get(), name, sig);
  if (method == nullptr) return nullptr;
  va_list args;
  va_start(args, sig);
  jobject result = callStaticObject(env, cls.get(), method, args);
  va_end(args);
  return result;
}

// def is the answer whenever the class or method is missing or the call throws, so the caller
// decides which way a failure counts.
bool jniCallStaticBooleanMethodByName(JNIEnv* env, bool def, const char* className,
                                      const char* name, const char* sig, ...) {
  LocalRef<jclass> cls(env, jniFindClass(env, className));
  if (!cls) return def;
  jmethodID method = jniGetStaticMethodId(env, cls.get(), name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  const jboolean result = env->CallStaticBooleanMethodV(cls.get(), method, args);
  va_end(args);
  if (jniClearException(env)) return def;
  return result == JNI_TRUE;
}

// Null may mean that the method returned null or that it threw; the two are not told apart.
jobject jniCallStaticObjectMethodId(JNIEnv* env, jclass cls, jmethodID method, ...) {
  if (cls == nullptr || method == nullptr) return nullptr;
  va_list args;
  va_start(args, method);
  jobject result = callStaticObject(env, cls, method, args);
  va_end(args);
  return result;
}

bool jniCallStaticVoidMethodId(JNIEnv* env, jclass cls, jmethodID method, ...) {
  if (cls == nullptr || method == nullptr) return false;
  va_list args;
  va_start(args, method);
  env->CallStaticVoidMethodV(cls, method, args);
  va_end(args);
  return !jniClearException(env);
}

// Success is reported separately from the value, so every int is usable as a result, unlike with
// jniCallIntMethod. *out is written only on success.
bool jniCallStaticIntMethodId(JNIEnv* env, jint* out, jclass cls, jmethodID method, ...) {
  if (cls == nullptr || method == nullptr) return false;
  va_list args;
  va_start(args, method);
  jint result = env->CallStaticIntMethodV(cls, method, args);
  va_end(args);
  if (jniClearException(env)) return false;
  if (out != nullptr) *out = result;
  return true;
}

// Finds instance fields only. A field that holds null looks the same as a failed read.
jobject jniGetObjectField(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  LocalRef<jclass> cls(env, objectClass(env, obj));
  if (!cls) return nullptr;
  jfieldID field = env->GetFieldID(cls.get(), name, sig);
  if (jniClearException(env) || field == nullptr) return nullptr;
  jobject value = env->GetObjectField(obj, field);
  return jniClearException(env) ? nullptr : value;
}

jint jniGetIntField(JNIEnv* env, jobject obj, const char* name, jint def) {
  LocalRef<jclass> cls(env, objectClass(env, obj));
  if (!cls) return def;
  jfieldID field = env->GetFieldID(cls.get(), name, "I");
  if (jniClearException(env) || field == nullptr) return def;
  const jint value = env->GetIntField(obj, field);
  return jniClearException(env) ? def : value;
}

// A method the class does not declare makes RegisterNatives throw; clearing that here lets the
// caller go on with the next registration.
bool jniRegisterNative(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count) {
  if (cls == nullptr || methods == nullptr || count <= 0) return false;
  const jint status = env->RegisterNatives(cls, methods, count);
  if (jniClearException(env)) return false;
  return status == JNI_OK;
}

// Null and failure count as length 0, so loops over the result simply do not run.
jsize jniArrayLength(JNIEnv* env, jarray array) {
  if (array == nullptr) return 0;
  jsize length = env->GetArrayLength(array);
  return jniClearException(env) ? 0 : length;
}

// An index out of range throws in the VM and comes back as null, just like a null element.
jobject jniArrayElement(JNIEnv* env, jobjectArray array, jsize index) {
  if (array == nullptr) return nullptr;
  jobject element = env->GetObjectArrayElement(array, index);
  return jniClearException(env) ? nullptr : element;
}

// The null test matters: JNI's own IsInstanceOf regards null as an instance of every class.
bool jniIsInstanceOf(JNIEnv* env, jobject obj, const char* className) {
  if (obj == nullptr) return false;
  LocalRef<jclass> cls(env, jniFindClass(env, className));
  if (!cls) return false;
  return env->IsInstanceOf(obj, cls.get()) == JNI_TRUE;
}

// Accepts null for either argument, so cleanup code needs no tests of its own.
void jniDeleteLocalRef(JNIEnv* env, jobject ref) {
  if (env != nullptr && ref != nullptr) env->DeleteLocalRef(ref);
}

}  // namespace risk
