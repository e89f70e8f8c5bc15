/*
 * Pins the application context with a global reference and reads the package name, APK path and
 * data directory through it. captureAppContext makes sure a JavaVM is recorded, then runs
 * captureOnce under gCaptureMutex, and the stored outcome answers later calls. Each value is
 * published in its own atomic as soon as it is known, so the accessors work without the mutex and
 * give null until then.
 */
#include "jni/app_context.h"

#include <atomic>

#include "base/thread_annotations.h"
#include "jni/conversions.h"
#include "jni/jni_calls.h"
#include "jni/jvm.h"
#include "jni/scoped_refs.h"
#include "platform/log.h"
#include "platform/properties.h"

namespace risk {

namespace {

// Held for the whole first capture.
Mutex gCaptureMutex;
// Kept apart from the result so that a failed capture is final too: later calls return false
// without trying again.
bool gCaptureDone RISK_GUARDED_BY(gCaptureMutex) = false;
bool gCaptureResult RISK_GUARDED_BY(gCaptureMutex) = false;

// A global reference, because a local one is valid only on its own thread and until the native
// call returns.
std::atomic<jobject> gAppContext{nullptr};
std::atomic<const char*> gPackageName{nullptr};
std::atomic<const char*> gApkPath{nullptr};
std::atomic<const char*> gDataDir{nullptr};

constexpr int kApiWithGetDataDir = 24;

// The result is a local reference that the caller has to release; the callers here wrap it in a
// LocalRef or pass it on.
jstring callStringGetter(JNIEnv* env, jobject obj, const char* name) {
  return static_cast<jstring>(jniCallObjectMethod(env, obj, name, "()Ljava/lang/String;"));
}

// The data directory: getDataDir().getAbsolutePath() from API 24 on, else (or
// when that yields null) the ApplicationInfo's dataDir.
jstring findDataDir(JNIEnv* env, jobject context, jstring package) {
  if (apiLevel() >= kApiWithGetDataDir) {
    LocalRef<jobject> dir(env, jniCallObjectMethod(env, context, "getDataDir", "()Ljava/io/File;"));
    if (dir) {
      // The path is a reference of its own, so it stays valid when dir is released on return.
      jstring path = callStringGetter(env, dir.get(), "getAbsolutePath");
      if (path != nullptr) return path;
    }
  }
  LocalRef<jobject> manager(env, jniCallObjectMethod(env, context, "getPackageManager",
                                                     "()Landroid/content/pm/PackageManager;"));
  if (!manager) return nullptr;
  LocalRef<jobject> info(
      env, jniCallObjectMethod(env, manager.get(), "getApplicationInfo",
                               "(Ljava/lang/String;I)Landroid/content/pm/ApplicationInfo;", package,
                               static_cast<jint>(0)));
  if (!info) return nullptr;
  return static_cast<jstring>(jniGetObjectField(env, info.get(), "dataDir", "Ljava/lang/String;"));
}

bool captureOnce(JNIEnv* env, jobject context) {
  jobject global = nullptr;
  if (context != nullptr) {
    global = env->NewGlobalRef(context);
  } else {
    LocalRef<jobject> app(env, currentApplication(env));
    // Leaves before any store, so all four accessors keep returning null.
    if (!app) return false;
    global = env->NewGlobalRef(app.get());
  }
  // Published before the texts are read: another thread can see the context while the texts are
  // still null, so each accessor's result needs its own null check.
  gAppContext.store(global, std::memory_order_release);
  if (global == nullptr) RiskLog(kLogWarn, "da2 can't find context");

  // Held until the function ends because findDataDir passes it to getApplicationInfo.
  LocalRef<jstring> package(env, callStringGetter(env, global, "getPackageName"));
  gPackageName.store(copyJavaString(env, package.get()), std::memory_order_release);

  LocalRef<jstring> apk(env, callStringGetter(env, global, "getPackageResourcePath"));
  const char* apkText = copyJavaString(env, apk.get());
  gApkPath.store(apkText, std::memory_order_release);
  if (apkText == nullptr) RiskLog(kLogWarn, "can'f find apk");

  LocalRef<jstring> dir(env, findDataDir(env, global, package.get()));
  const char* dirText = copyJavaString(env, dir.get());
  gDataDir.store(dirText, std::memory_order_release);
  if (dirText == nullptr) RiskLog(kLogWarn, "can'f find data dir");
  return true;
}

}  // namespace

bool captureAppContext(JNIEnv* env, jobject context) {
  if (env == nullptr) return false;
  // Stands ahead of the once-only test, so while no VM is recorded each call tries again, even
  // after the capture is done.
  if (javaVm() == nullptr) {
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) == JNI_OK && vm != nullptr) {
      setJavaVm(vm);
    } else {
      RiskLog(kLogWarn, "fail to GetJavaVM");
    }
  }
  // Concurrent callers block here until the first capture ends, so none of them returns with the
  // texts half filled in.
  MutexLock lock(gCaptureMutex);
  if (gCaptureDone) return gCaptureResult;
  gCaptureDone = true;
  gCaptureResult = captureOnce(env, context);
  return gCaptureResult;
}

jobject currentApplication(JNIEnv* env) {
  if (env == nullptr) return nullptr;
  // Either lookup returns a local reference that the caller must release.
  jobject app = jniCallStaticObjectMethodByName(
      env, "android/app/ActivityThread", "currentApplication", "()Landroid/app/Application;");
  if (app != nullptr) return app;
  return jniCallStaticObjectMethodByName(env, "android/app/AppGlobals", "getInitialApplication",
                                         "()Landroid/app/Application;");
}

jobject appContext() { return gAppContext.load(std::memory_order_acquire); }
// The acquire load pairs with the release store in captureOnce: a reader that sees the pointer
// also sees the characters behind it.
const char* packageName() { return gPackageName.load(std::memory_order_acquire); }
const char* apkPath() { return gApkPath.load(std::memory_order_acquire); }
const char* dataDir() { return gDataDir.load(std::memory_order_acquire); }

}  // namespace risk
