// The application context captured once per process, and the three texts
// that other subsystems need from it: package name, APK path, data directory.
//
// captureAppContext runs its body once per process under captureMutex; every
// later call (concurrent ones included) waits for the first and returns its
// result. The captured values are published through atomics before the first
// call returns and never change or get freed afterwards, so readers need no
// lock.
#ifndef RISK_JNI_APP_CONTEXT_H_
#define RISK_JNI_APP_CONTEXT_H_

#include <jni.h>

namespace risk {

// Captures the context (or, when context is null, the process's current
// Application). False when no context could be found; the result of the
// first call is kept for the process.
bool captureAppContext(JNIEnv* env, jobject context);

// Local reference to the process's Application (ActivityThread's
// currentApplication, else AppGlobals' getInitialApplication), or null.
jobject currentApplication(JNIEnv* env);

// Global reference to the captured context, or null.
jobject appContext();
// The captured texts (modified UTF-8), or null when not captured / not found.
const char* packageName();
const char* apkPath();
const char* dataDir();

}  // namespace risk

#endif  // RISK_JNI_APP_CONTEXT_H_
