// The Java host class "com/qz/mobile/risk/a/d" seen from native code.
//
// hostClass is a global reference written once at load (before any native
// method can run) and only read afterwards. The static method IDs of the host
// calls are cached for the process: fixed methods in atomic slots, the text
// getters (looked up by name) in a map under getterMutex. A lookup that fails
// is retried on the next call.
//
// JniHostBridge is the core's HostBridge over JNI: every call opens its own
// JniEnvScope, passes native texts as new Java strings that it deletes after
// the call, clears any Java exception and reports failure through its result.
#ifndef RISK_JNI_JAVA_HOST_H_
#define RISK_JNI_JAVA_HOST_H_

#include <jni.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/host_bridge.h"
#include "base/thread_annotations.h"

namespace risk {

constexpr char kHostClassName[] = "com/qz/mobile/risk/a/d";

void setHostClass(jclass globalRef);
jclass hostClass();

class JniHostBridge : public HostBridge {
 public:
  JniHostBridge() = default;

  std::unique_ptr<HostScope> attach() override;
  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) override;
  void notifyEvent(const std::string& appKey, int32_t type, int32_t code,
                   const std::string& message) override;
  void situationReply(const std::string& appKey, const std::string& reply) override;
  bool hostNumber(int32_t* out) override;
  bool hostString(const char* method, std::string* out) override;
  bool mirrorPut(int mirror, const std::string& key, const std::string& value) override;
  bool mirrorGet(int mirror, const std::string& key, std::string* value) override;
  bool mirrorRemove(int mirror, const std::string& key) override;
  // The questions of the injection checks (I5, I6).
  bool injectionPackageInstalled(const char* packageName, bool* installed) override;
  bool injectionProbeClass(const char* jniClass, const char* tableField,
                           InjectionClassProbe* out) override;
  bool injectionMethodNative(const char* jniClass, const char* method, const char* signature,
                             bool isStatic, bool* isNative) override;
  bool injectionStackClassNames(std::vector<std::string>* names) override;
  std::string packageName() override;
  std::string apkPath() override;
  std::string dataDir() override;
  // The questions of the environment checks (jni/check_host_queries.cc).
  bool applicationDebuggable(bool* debuggable) override;
  bool javaDebuggerConnected(bool* connected) override;
  bool dexFileMethodNames(std::vector<std::string>* names) override;
  bool classPresent(const char* jniName) override;
  bool applicationCodePaths(ApplicationCode* out) override;

 private:
  jmethodID getterId(JNIEnv* env, jclass cls, const char* method);

  Mutex getterMutex_;
  std::map<std::string, jmethodID> getterIds_ RISK_GUARDED_BY(getterMutex_);
};

// The process-wide bridge that the SDK object is built with.
JniHostBridge& jniHostBridge();

}  // namespace risk

#endif  // RISK_JNI_JAVA_HOST_H_
