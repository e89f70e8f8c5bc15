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
// Only the members that the library calls are here; a new one joins the
// family, with its test, together with its first caller. The scoped holders
// of local references and string characters are in scoped_refs.h.
#ifndef RISK_JNI_JNI_CALLS_H_
#define RISK_JNI_JNI_CALLS_H_

#include <jni.h>

namespace risk {

// Clears a pending exception; true when there was one.
bool jniClearException(JNIEnv* env);

jclass jniFindClass(JNIEnv* env, const char* name);
jmethodID jniGetStaticMethodId(JNIEnv* env, jclass cls, const char* name, const char* sig);

// Instance calls on the object's own class.
jobject jniCallObjectMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, ...);
jint jniCallIntMethod(JNIEnv* env, jint def, jobject obj, const char* name, const char* sig, ...);

// Static call on the class named className, looked up for the call.
jobject jniCallStaticObjectMethodByName(JNIEnv* env, const char* className, const char* name,
                                        const char* sig, ...);

// Static boolean call on the class named className; def when the class or
// method is missing or the method threw.
bool jniCallStaticBooleanMethodByName(JNIEnv* env, bool def, const char* className,
                                      const char* name, const char* sig, ...);

// Static calls through a method ID the caller already has. The void and int
// calls report through their result whether the call went through (false on
// a null class or method, or when the method threw).
jobject jniCallStaticObjectMethodId(JNIEnv* env, jclass cls, jmethodID method, ...);
bool jniCallStaticVoidMethodId(JNIEnv* env, jclass cls, jmethodID method, ...);
bool jniCallStaticIntMethodId(JNIEnv* env, jint* out, jclass cls, jmethodID method, ...);

// An object field of the object's own class.
jobject jniGetObjectField(JNIEnv* env, jobject obj, const char* name, const char* sig);

// An int field ("I") of the object's own class; def for a null object, a
// missing field or an exception.
jint jniGetIntField(JNIEnv* env, jobject obj, const char* name, jint def);

// RegisterNatives; true when the methods were bound.
bool jniRegisterNative(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count);

// Arrays: 0 / null for a null array or a failed access.
jsize jniArrayLength(JNIEnv* env, jarray array);
jobject jniArrayElement(JNIEnv* env, jobjectArray array, jsize index);
// IsInstanceOf against the class named className; false for null.
bool jniIsInstanceOf(JNIEnv* env, jobject obj, const char* className);

// DeleteLocalRef, only for a non-null reference (and environment).
void jniDeleteLocalRef(JNIEnv* env, jobject ref);

}  // namespace risk

#endif  // RISK_JNI_JNI_CALLS_H_
