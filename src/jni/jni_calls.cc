#include "jni/jni_calls.h"

#include <cstdarg>
#include <cstring>

namespace risk {

bool jniClearException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return true;
  }
  return false;
}

jclass jniFindClass(JNIEnv* env, const char* name) {
  if (name == nullptr) return nullptr;
  jclass cls = env->FindClass(name);
  if (jniClearException(env)) return nullptr;
  return cls;
}

jmethodID jniGetMethodId(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (cls == nullptr) return nullptr;
  jmethodID id = env->GetMethodID(cls, name, sig);
  if (jniClearException(env)) return nullptr;
  return id;
}

jmethodID jniGetStaticMethodId(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (cls == nullptr) return nullptr;
  jmethodID id = env->GetStaticMethodID(cls, name, sig);
  if (jniClearException(env)) return nullptr;
  return id;
}

jfieldID jniGetFieldId(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (cls == nullptr) return nullptr;
  jfieldID id = env->GetFieldID(cls, name, sig);
  if (jniClearException(env)) return nullptr;
  return id;
}

jfieldID jniGetStaticFieldId(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (cls == nullptr) return nullptr;
  jfieldID id = env->GetStaticFieldID(cls, name, sig);
  if (jniClearException(env)) return nullptr;
  return id;
}

jclass jniGetObjectClass(JNIEnv* env, jobject obj) {
  if (obj == nullptr) return nullptr;
  jclass cls = env->GetObjectClass(obj);
  if (jniClearException(env)) return nullptr;
  return cls;
}

namespace {

// The method of the object's own class; 0 when the object is null or the
// lookup fails.
jmethodID instanceMethod(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  LocalRef<jclass> cls(env, jniGetObjectClass(env, obj));
  if (!cls) return nullptr;
  return jniGetMethodId(env, cls.get(), name, sig);
}

jmethodID namedClassMethod(JNIEnv* env, const char* className, const char* name, const char* sig) {
  LocalRef<jclass> cls(env, jniFindClass(env, className));
  if (!cls) return nullptr;
  return jniGetMethodId(env, cls.get(), name, sig);
}

jobject callObject(JNIEnv* env, jobject obj, jmethodID method, va_list args) {
  jobject result = env->CallObjectMethodV(obj, method, args);
  if (jniClearException(env)) {
    // A result with an exception pending is not used (never set by the VM).
    if (result != nullptr) env->DeleteLocalRef(result);
    return nullptr;
  }
  return result;
}

jboolean callBoolean(JNIEnv* env, jboolean def, jobject obj, jmethodID method, va_list args) {
  jboolean result = env->CallBooleanMethodV(obj, method, args);
  return jniClearException(env) ? def : result;
}

jint callInt(JNIEnv* env, jint def, jobject obj, jmethodID method, va_list args) {
  jint result = env->CallIntMethodV(obj, method, args);
  return jniClearException(env) ? def : result;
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

jobject jniCallObjectMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, ...) {
  jmethodID method = instanceMethod(env, obj, name, sig);
  if (method == nullptr) return nullptr;
  va_list args;
  va_start(args, sig);
  jobject result = callObject(env, obj, method, args);
  va_end(args);
  return result;
}

void jniCallVoidMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, ...) {
  jmethodID method = instanceMethod(env, obj, name, sig);
  if (method == nullptr) return;
  va_list args;
  va_start(args, sig);
  env->CallVoidMethodV(obj, method, args);
  va_end(args);
  jniClearException(env);
}

jboolean jniCallBooleanMethod(JNIEnv* env, jboolean def, jobject obj, const char* name,
                              const char* sig, ...) {
  jmethodID method = instanceMethod(env, obj, name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  jboolean result = callBoolean(env, def, obj, method, args);
  va_end(args);
  return result;
}

jint jniCallIntMethod(JNIEnv* env, jint def, jobject obj, const char* name, const char* sig, ...) {
  jmethodID method = instanceMethod(env, obj, name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  jint result = callInt(env, def, obj, method, args);
  va_end(args);
  return result;
}

jobject jniCallObjectMethodOf(JNIEnv* env, const char* className, std::atomic<jmethodID>* slot,
                              jobject obj, const char* name, const char* sig, ...) {
  if (obj == nullptr) return nullptr;
  jmethodID method = slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
  if (method == nullptr) {
    method = namedClassMethod(env, className, name, sig);
    if (method == nullptr) return nullptr;
    if (slot != nullptr) slot->store(method, std::memory_order_release);
  }
  va_list args;
  va_start(args, sig);
  jobject result = callObject(env, obj, method, args);
  va_end(args);
  return result;
}

jboolean jniCallBooleanMethodOf(JNIEnv* env, jboolean def, const char* className, jobject obj,
                                const char* name, const char* sig, ...) {
  if (obj == nullptr) return def;
  jmethodID method = namedClassMethod(env, className, name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  jboolean result = callBoolean(env, def, obj, method, args);
  va_end(args);
  return result;
}

jint jniCallIntMethodOf(JNIEnv* env, jint def, const char* className, jobject obj,
                        const char* name, const char* sig, ...) {
  if (obj == nullptr) return def;
  jmethodID method = namedClassMethod(env, className, name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  jint result = callInt(env, def, obj, method, args);
  va_end(args);
  return result;
}

jobject jniCallStaticObjectMethod(JNIEnv* env, jclass cls, const char* name, const char* sig, ...) {
  jmethodID method = jniGetStaticMethodId(env, cls, name, sig);
  if (method == nullptr) return nullptr;
  va_list args;
  va_start(args, sig);
  jobject result = callStaticObject(env, cls, method, args);
  va_end(args);
  return result;
}

void jniCallStaticVoidMethod(JNIEnv* env, jclass cls, const char* name, const char* sig, ...) {
  jmethodID method = jniGetStaticMethodId(env, cls, name, sig);
  if (method == nullptr) return;
  va_list args;
  va_start(args, sig);
  env->CallStaticVoidMethodV(cls, method, args);
  va_end(args);
  jniClearException(env);
}

jboolean jniCallStaticBooleanMethod(JNIEnv* env, jboolean def, jclass cls, const char* name,
                                    const char* sig, ...) {
  jmethodID method = jniGetStaticMethodId(env, cls, name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  jboolean result = env->CallStaticBooleanMethodV(cls, method, args);
  va_end(args);
  return jniClearException(env) ? def : result;
}

jint jniCallStaticIntMethod(JNIEnv* env, jint def, jclass cls, const char* name, const char* sig,
                            ...) {
  jmethodID method = jniGetStaticMethodId(env, cls, name, sig);
  if (method == nullptr) return def;
  va_list args;
  va_start(args, sig);
  jint result = env->CallStaticIntMethodV(cls, method, args);
  va_end(args);
  return jniClearException(env) ? def : result;
}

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

jint jniGetIntField(JNIEnv* env, jobject obj, const char* name, jint def) {
  LocalRef<jclass> cls(env, jniGetObjectClass(env, obj));
  if (!cls) return def;
  jfieldID field = jniGetFieldId(env, cls.get(), name, "I");
  if (field == nullptr) return def;
  jint value = env->GetIntField(obj, field);
  return jniClearException(env) ? def : value;
}

jobject jniGetObjectField(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  LocalRef<jclass> cls(env, jniGetObjectClass(env, obj));
  if (!cls) return nullptr;
  jfieldID field = jniGetFieldId(env, cls.get(), name, sig);
  if (field == nullptr) return nullptr;
  jobject value = env->GetObjectField(obj, field);
  return jniClearException(env) ? nullptr : value;
}

jobject jniGetStaticObjectField(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jfieldID field = jniGetStaticFieldId(env, cls, name, sig);
  if (field == nullptr) return nullptr;
  jobject value = env->GetStaticObjectField(cls, field);
  return jniClearException(env) ? nullptr : value;
}

jobject jniGetStaticObjectFieldByName(JNIEnv* env, const char* className, const char* name,
                                      const char* sig) {
  LocalRef<jclass> cls(env, jniFindClass(env, className));
  if (!cls) return nullptr;
  return jniGetStaticObjectField(env, cls.get(), name, sig);
}

jint jniGetStaticIntField(JNIEnv* env, jclass cls, const char* name, jint def) {
  jfieldID field = jniGetStaticFieldId(env, cls, name, "I");
  if (field == nullptr) return def;
  jint value = env->GetStaticIntField(cls, field);
  return jniClearException(env) ? def : value;
}

void jniSetStaticObjectField(JNIEnv* env, jclass cls, const char* name, const char* sig,
                             jobject value) {
  jfieldID field = jniGetStaticFieldId(env, cls, name, sig);
  if (field == nullptr) return;
  env->SetStaticObjectField(cls, field, value);
  jniClearException(env);
}

jobject jniNewObjectByName(JNIEnv* env, const char* className, const char* ctorSig, ...) {
  LocalRef<jclass> cls(env, jniFindClass(env, className));
  if (!cls) return nullptr;
  jmethodID ctor = jniGetMethodId(env, cls.get(), "<init>", ctorSig);
  if (ctor == nullptr) return nullptr;
  va_list args;
  va_start(args, ctorSig);
  jobject obj = env->NewObjectV(cls.get(), ctor, args);
  va_end(args);
  if (jniClearException(env)) return nullptr;
  return obj;
}

bool jniRegisterNative(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count) {
  if (cls == nullptr || methods == nullptr || count <= 0) return false;
  const jint status = env->RegisterNatives(cls, methods, count);
  if (jniClearException(env)) return false;
  return status == JNI_OK;
}

jsize jniArrayLength(JNIEnv* env, jarray array) {
  if (array == nullptr) return 0;
  jsize length = env->GetArrayLength(array);
  return jniClearException(env) ? 0 : length;
}

jobject jniArrayElement(JNIEnv* env, jobjectArray array, jsize index) {
  if (array == nullptr) return nullptr;
  jobject element = env->GetObjectArrayElement(array, index);
  return jniClearException(env) ? nullptr : element;
}

bool jniIsInstanceOf(JNIEnv* env, jobject obj, const char* className) {
  if (obj == nullptr) return false;
  LocalRef<jclass> cls(env, jniFindClass(env, className));
  if (!cls) return false;
  return env->IsInstanceOf(obj, cls.get()) == JNI_TRUE;
}

void jniDeleteLocalRef(JNIEnv* env, jobject ref) {
  if (env != nullptr && ref != nullptr) env->DeleteLocalRef(ref);
}

ScopedUtfChars::ScopedUtfChars(JNIEnv* env, jstring str) : env_(env), str_(str) {
  if (str == nullptr) return;
  chars_ = env->GetStringUTFChars(str, nullptr);
  if (jniClearException(env)) {
    // The VM reports failure with null; characters returned together with a
    // pending exception would not be used either.
    if (chars_ != nullptr) env->ReleaseStringUTFChars(str, chars_);
    chars_ = nullptr;
  }
  if (chars_ != nullptr) size_ = std::strlen(chars_);
}

ScopedUtfChars::~ScopedUtfChars() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(str_, chars_);
}

}  // namespace risk
