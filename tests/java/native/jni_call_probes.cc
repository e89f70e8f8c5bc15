// Natives of com.qz.risktest.JniCallProbe: each one makes one guarded JNI call
// of jni_calls.h against the probe's Target class and reports the outcome as
// a text: the value the call returned ("null" for null), or "<pending>" when
// the call left a Java exception pending (cleared here, so the case can say
// which call misbehaved).
#include <jni.h>

#include <string>

#include "jni/jni_calls.h"
#include "jni/scoped_refs.h"

namespace {

using risk::LocalRef;

// Makes single guarded JNI calls with arguments picked by a Java test, null ones and unknown names
// included, and turns each outcome into a text. A native converts its Java strings with utf, makes
// its call and hands the result to a helper that looks for a pending exception before it uses the
// value. Classes and method ids that a case takes for granted come from raw JNI lookups, so a
// fault in one guarded call does not spoil the test of another. The natives keep no state here;
// only registerNative has an effect that later Java calls can see.
constexpr char kTargetClass[] = "com/qz/risktest/JniCallProbe$Target";

// NewStringUTF expects modified UTF-8. The texts made in this file are plain ASCII, for which it
// is the same as ordinary UTF-8.
jstring text(JNIEnv* env, const std::string& value) { return env->NewStringUTF(value.c_str()); }

// "<pending>" when the guarded call left an exception pending, else null.
jstring pending(JNIEnv* env) {
  // Has to come before any further JNI call, as few are allowed while an exception is pending and
  // NewStringUTF is not one of them.
  if (!env->ExceptionCheck()) return nullptr;
  env->ExceptionClear();
  return text(env, "<pending>");
}

// The result of a call that returned a string (or null).
jstring stringResult(JNIEnv* env, jobject result) {
  // The marker goes first, because a returned reference means nothing while an exception is
  // pending.
  if (jstring marker = pending(env)) return marker;
  // A Target method under test should not return the word "null" itself, since Java could not tell
  // the two apart.
  if (result == nullptr) return text(env, "null");
  // The cast checks nothing, so the signature, field or array that a test names here must yield a
  // String.
  return static_cast<jstring>(result);
}

// The guarded call is evaluated as the argument, so it has finished by now and pending sees what
// it left behind.
jstring boolResult(JNIEnv* env, bool result) {
  if (jstring marker = pending(env)) return marker;
  return text(env, result ? "true" : "false");
}

// A default handed back by the guarded call looks like any other number, so a test should pick one
// that the method or field does not hold.
jstring intResult(JNIEnv* env, jint result) {
  if (jstring marker = pending(env)) return marker;
  return text(env, std::to_string(result));
}

// Copies the text, because chars gives its buffer back on return. Without a buffer the result is
// an empty string.
std::string utf(JNIEnv* env, jstring s) {
  risk::ScopedUtfChars chars(env, s);
  return chars.c_str() != nullptr ? std::string(chars.c_str(), chars.size()) : std::string();
}

// The Target class (a local reference), found without the guarded calls.
jclass targetClass(JNIEnv* env) { return env->FindClass(kTargetClass); }

// A static method of Target looked up without the guarded calls; 0 (and no
// exception) when there is none.
jmethodID rawStaticMethod(JNIEnv* env, jclass cls, jstring name, jstring sig) {
  // The temporary strings live to the end of this statement, so their pointers hold for the whole
  // lookup.
  jmethodID id = env->GetStaticMethodID(cls, utf(env, name).c_str(), utf(env, sig).c_str());
  // A missing method raises NoSuchMethodError. It is cleared so that the guarded call under test
  // starts with a null id and no exception of ours.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return id;
}

// Fits a static native method without parameters that returns int. If Java gets 7 from such a
// method, the binding took effect.
jint JNICALL boundLater(JNIEnv*, jclass) { return 7; }

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_findClass(JNIEnv* env, jclass,
                                                                      jstring name) {
  // Kept in a variable so that the pointer stays valid during the call; a null name is passed on
  // as null and not as text.
  const std::string className = utf(env, name);
  LocalRef<jclass> cls(env, risk::jniFindClass(env, name != nullptr ? className.c_str() : nullptr));
  return boolResult(env, static_cast<bool>(cls));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_getStaticMethodId(JNIEnv* env, jclass,
                                                                              jboolean nullClass,
                                                                              jstring name,
                                                                              jstring sig) {
  // With nullClass only the class is wrong, while name and signature stay as given, so the answer
  // depends on that one argument.
  LocalRef<jclass> cls(env, nullClass ? nullptr : targetClass(env));
  jmethodID id =
      risk::jniGetStaticMethodId(env, cls.get(), utf(env, name).c_str(), utf(env, sig).c_str());
  return boolResult(env, id != nullptr);
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_callObjectMethod(
    JNIEnv* env, jclass, jobject obj, jstring name, jstring sig, jstring arg) {
  // The argument travels through a variable argument list that nothing checks, so it has to fit
  // the parameter declared in sig.
  return stringResult(
      env, risk::jniCallObjectMethod(env, obj, utf(env, name).c_str(), utf(env, sig).c_str(), arg));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_callIntMethod(JNIEnv* env, jclass,
                                                                          jobject obj, jstring name,
                                                                          jstring sig, jint def,
                                                                          jint arg) {
  // The default comes before the object here, while jniGetIntField takes it last.
  return intResult(env, risk::jniCallIntMethod(env, def, obj, utf(env, name).c_str(),
                                               utf(env, sig).c_str(), arg));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_callStaticObjectMethodByName(
    JNIEnv* env, jclass, jstring className, jstring name, jstring sig, jstring arg) {
  // Goes by class name, so a test can name other classes than Target, or one that does not exist.
  return stringResult(env, risk::jniCallStaticObjectMethodByName(env, utf(env, className).c_str(),
                                                                 utf(env, name).c_str(),
                                                                 utf(env, sig).c_str(), arg));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_callStaticBooleanMethodByName(
    JNIEnv* env, jclass, jstring className, jstring name, jstring sig, jboolean def, jint arg) {
  // Choosing a default opposite to the method's own answer lets a test see which of the two came
  // back.
  return boolResult(env, risk::jniCallStaticBooleanMethodByName(
                             env, def == JNI_TRUE, utf(env, className).c_str(),
                             utf(env, name).c_str(), utf(env, sig).c_str(), arg));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_callStaticObjectMethodId(
    JNIEnv* env, jclass, jboolean nullClass, jstring name, jstring sig, jstring arg) {
  LocalRef<jclass> cls(env, targetClass(env));
  // The id is taken from the real class even with nullClass set, so a null class is tried with a
  // valid id. An unknown name gives the opposite case: a real class with a null id.
  jmethodID id = rawStaticMethod(env, cls.get(), name, sig);
  return stringResult(
      env, risk::jniCallStaticObjectMethodId(env, nullClass ? nullptr : cls.get(), id, arg));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_callStaticVoidMethodId(
    JNIEnv* env, jclass, jboolean nullClass, jstring name, jstring sig, jstring arg) {
  LocalRef<jclass> cls(env, targetClass(env));
  jmethodID id = rawStaticMethod(env, cls.get(), name, sig);
  // A void method has no value to show, so the text is the guarded call's own report of success.
  return boolResult(env,
                    risk::jniCallStaticVoidMethodId(env, nullClass ? nullptr : cls.get(), id, arg));
}

// "<went through>:<value>", the value -1 when the call left it alone.
JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_callStaticIntMethodId(
    JNIEnv* env, jclass, jboolean nullClass, jstring name, jstring sig, jint arg) {
  LocalRef<jclass> cls(env, targetClass(env));
  jmethodID id = rawStaticMethod(env, cls.get(), name, sig);
  jint out = -1;
  // A method that returns 8 gives "true:8"; a call that was refused and wrote nothing gives
  // "false:-1".
  const bool done =
      risk::jniCallStaticIntMethodId(env, &out, nullClass ? nullptr : cls.get(), id, arg);
  // Checked here directly, because a result of two parts fits none of the helpers.
  if (jstring marker = pending(env)) return marker;
  return text(env, std::string(done ? "true" : "false") + ":" + std::to_string(out));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_getObjectField(JNIEnv* env, jclass,
                                                                           jobject obj,
                                                                           jstring name,
                                                                           jstring sig) {
  return stringResult(
      env, risk::jniGetObjectField(env, obj, utf(env, name).c_str(), utf(env, sig).c_str()));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_getIntField(JNIEnv* env, jclass,
                                                                        jobject obj, jstring name,
                                                                        jint def) {
  return intResult(env, risk::jniGetIntField(env, obj, utf(env, name).c_str(), def));
}

// Binds Target's native method of that name and signature to a function
// that returns 7.
JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_registerNative(
    JNIEnv* env, jclass, jboolean nullClass, jstring name, jstring sig, jint count) {
  // Both strings must live until the registration is done, since the method entry only points into
  // them.
  const std::string methodName = utf(env, name);
  const std::string signature = utf(env, sig);
  JNINativeMethod method = {const_cast<char*>(methodName.c_str()),
                            const_cast<char*>(signature.c_str()),
                            reinterpret_cast<void*>(&boundLater)};
  LocalRef<jclass> cls(env, nullClass ? nullptr : targetClass(env));
  // There is one entry behind the pointer, so the test must not pass a count above 1. Zero and
  // negative counts reach the guarded call as they are.
  return boolResult(env, risk::jniRegisterNative(env, cls.get(), &method, count));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_arrayLength(JNIEnv* env, jclass,
                                                                        jobject array) {
  // The cast is not checked at run time, so the object has to be an array or null.
  return intResult(env, risk::jniArrayLength(env, static_cast<jarray>(array)));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_arrayElement(JNIEnv* env, jclass,
                                                                         jobjectArray array,
                                                                         jint index) {
  // The index is not checked here: -1, or 3 for an array of three, goes straight to the guarded
  // call, and an exception it lets through shows as "<pending>".
  return stringResult(env, risk::jniArrayElement(env, array, index));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_JniCallProbe_isInstanceOf(JNIEnv* env, jclass,
                                                                         jobject obj,
                                                                         jstring className) {
  // Raw IsInstanceOf answers true for a null object, so a null obj shows whether the guarded call
  // decides otherwise.
  return boolResult(env, risk::jniIsInstanceOf(env, obj, utf(env, className).c_str()));
}

}  // extern "C"
