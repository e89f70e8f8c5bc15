// The environment checks' questions to the Java side (HostBridge's check
// queries), answered over JNI. Every Android framework class, method, field
// and flag that the checks use is named in the one table below, so that a
// review of what the checks ask Java starts and ends here:
//
//   D3  the captured Context's getApplicationInfo(), its "flags" field and
//       the debuggable flag (ApplicationInfo.FLAG_DEBUGGABLE, value 2);
//   D3  android.os.Debug.isDebuggerConnected();
//   X2  dalvik.system.DexFile, listed by Class.getDeclaredMethods() and
//       Method.getName();
//   X4  the class names of the unpacking tools (checks/memdump_rules.cc),
//       looked up with FindClass;
//   I2, I3  the captured Context's getApplicationInfo(), its "sourceDir",
//       "splitSourceDirs" and "nativeLibraryDir" fields (the app's own
//       installed code, which these checks do not judge).
//
// Each query opens its own JniEnvScope (the checks hold one outer scope for
// a whole pass, so a native thread is attached once), deletes every local
// reference it makes and leaves no exception pending.
#include <jni.h>

#include <string>
#include <utility>
#include <vector>

#include "jni/app_context.h"
#include "jni/conversions.h"
#include "jni/java_host.h"
#include "jni/jni_calls.h"
#include "jni/jvm.h"
#include "jni/scoped_refs.h"

namespace risk {

namespace {

struct CheckQueryNames {
  const char* getApplicationInfo;
  const char* getApplicationInfoSig;
  const char* flagsField;
  jint debuggableFlag;
  const char* debugClass;
  const char* isDebuggerConnected;
  const char* isDebuggerConnectedSig;
  const char* dexFileClass;
  const char* getDeclaredMethods;
  const char* getDeclaredMethodsSig;
  const char* getName;
  const char* getNameSig;
  const char* sourceDirField;
  const char* splitSourceDirsField;
  const char* nativeLibraryDirField;
};

constexpr CheckQueryNames kNames = {
    "getApplicationInfo",
    "()Landroid/content/pm/ApplicationInfo;",
    "flags",
    2,
    "android/os/Debug",
    "isDebuggerConnected",
    "()Z",
    "dalvik/system/DexFile",
    "getDeclaredMethods",
    "()[Ljava/lang/reflect/Method;",
    "getName",
    "()Ljava/lang/String;",
    "sourceDir",
    "splitSourceDirs",
    "nativeLibraryDir",
};

constexpr char kStringSig[] = "Ljava/lang/String;";
constexpr char kStringArraySig[] = "[Ljava/lang/String;";

// The application's ApplicationInfo through the captured context; empty
// when there is no context or the call fails (the failure cleared).
LocalRef<jobject> applicationInfo(JNIEnv* env) {
  jobject context = appContext();
  if (env == nullptr || context == nullptr) return LocalRef<jobject>(env, nullptr);
  return LocalRef<jobject>(env, jniCallObjectMethod(env, context, kNames.getApplicationInfo,
                                                    kNames.getApplicationInfoSig));
}

}  // namespace

bool JniHostBridge::applicationDebuggable(bool* debuggable) {
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  LocalRef<jobject> info = applicationInfo(env);
  if (!info) return false;
  // -1 cannot be a flags word read from a real field here: it would set
  // every flag, so it stands for "not read".
  const jint flags = jniGetIntField(env, info.get(), kNames.flagsField, -1);
  if (flags == -1) return false;
  if (debuggable != nullptr) *debuggable = (flags & kNames.debuggableFlag) != 0;
  return true;
}

bool JniHostBridge::applicationCodePaths(ApplicationCode* out) {
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  LocalRef<jobject> info = applicationInfo(env);
  if (!info) return false;
  ApplicationCode found;
  LocalRef<jstring> source(env, static_cast<jstring>(jniGetObjectField(
                                    env, info.get(), kNames.sourceDirField, kStringSig)));
  if (source) found.packageFiles.push_back(toStdString(env, source.get()));
  LocalRef<jobjectArray> splits(
      env, static_cast<jobjectArray>(
               jniGetObjectField(env, info.get(), kNames.splitSourceDirsField, kStringArraySig)));
  if (splits) {
    jsize count = jniArrayLength(env, splits.get());
    if (count > static_cast<jsize>(kMaxSplitPackageFiles)) {
      count = static_cast<jsize>(kMaxSplitPackageFiles);
    }
    for (jsize i = 0; i < count; ++i) {
      LocalRef<jstring> split(env, static_cast<jstring>(jniArrayElement(env, splits.get(), i)));
      if (split) found.packageFiles.push_back(toStdString(env, split.get()));
    }
  }
  LocalRef<jstring> libraries(env, static_cast<jstring>(jniGetObjectField(
                                       env, info.get(), kNames.nativeLibraryDirField, kStringSig)));
  if (libraries) found.nativeLibraryDir = toStdString(env, libraries.get());
  if (out != nullptr) *out = std::move(found);
  return true;
}

bool JniHostBridge::javaDebuggerConnected(bool* connected) {
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  if (env == nullptr) return false;
  // A false answer is asked again with the opposite default, so that a call
  // that failed (and gave its default) is told apart from a real "no".
  const bool first = jniCallStaticBooleanMethodByName(
      env, false, kNames.debugClass, kNames.isDebuggerConnected, kNames.isDebuggerConnectedSig);
  if (!first) {
    const bool second = jniCallStaticBooleanMethodByName(
        env, true, kNames.debugClass, kNames.isDebuggerConnected, kNames.isDebuggerConnectedSig);
    if (second) return false;
  }
  if (connected != nullptr) *connected = first;
  return true;
}

bool JniHostBridge::dexFileMethodNames(std::vector<std::string>* names) {
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  if (env == nullptr) return false;
  LocalRef<jclass> cls(env, jniFindClass(env, kNames.dexFileClass));
  if (!cls) return false;
  LocalRef<jobjectArray> methods(
      env, static_cast<jobjectArray>(jniCallObjectMethod(env, cls.get(), kNames.getDeclaredMethods,
                                                         kNames.getDeclaredMethodsSig)));
  if (!methods) return false;
  jsize count = jniArrayLength(env, methods.get());
  if (count > static_cast<jsize>(kMaxDeclaredMethodNames)) {
    count = static_cast<jsize>(kMaxDeclaredMethodNames);
  }
  std::vector<std::string> found;
  for (jsize i = 0; i < count; ++i) {
    LocalRef<jobject> method(env, jniArrayElement(env, methods.get(), i));
    if (!method) continue;
    LocalRef<jstring> name(env, static_cast<jstring>(jniCallObjectMethod(
                                    env, method.get(), kNames.getName, kNames.getNameSig)));
    if (name) found.push_back(toStdString(env, name.get()));
  }
  if (names != nullptr) names->swap(found);
  return true;
}

bool JniHostBridge::classPresent(const char* jniName) {
  if (jniName == nullptr) return false;
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  if (env == nullptr) return false;
  LocalRef<jclass> cls(env, jniFindClass(env, jniName));
  return static_cast<bool>(cls);
}

}  // namespace risk
