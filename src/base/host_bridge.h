// HostBridge: everything the core asks of the Java host class, in native
// types. The JNI implementation lives in jni/; tests use fakes. The core never
// sees a JNI type.
//
// Every call opens its own attachment scope for the current thread (a nested
// scope on an attached thread costs nothing), clears any Java exception and
// reports failure through its result. Implementations are thread-safe.
#ifndef RISK_BASE_HOST_BRIDGE_H_
#define RISK_BASE_HOST_BRIDGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/types.h"

namespace risk {

// Held for a block of host calls so that a native thread is attached once.
// A scope belongs to the thread that opened it (through attach) and must end
// on that thread: destroy it in the block that made it, never on another
// thread.
class HostScope {
 public:
  virtual ~HostScope() = default;
};

class HostBridge {
 public:
  virtual ~HostBridge() = default;

  // Attaches the current thread for the life of the result; null when no Java
  // environment can be had (then every other call here fails as well). The
  // result must be destroyed on the calling thread.
  virtual std::unique_ptr<HostScope> attach() = 0;

  // "fc7ec8a": HTTP post. Null when the host gave no reply.
  virtual std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) = 0;
  // "f4887c4": event notification for one application key.
  virtual void notifyEvent(const std::string& appKey, int32_t type, int32_t code,
                           const std::string& message) = 0;
  // "f0100aa": reply of a situation report.
  virtual void situationReply(const std::string& appKey, const std::string& reply) = 0;
  // "fa04a0b"; false when the call failed.
  virtual bool hostNumber(int32_t* out) = 0;
  // A "()Ljava/lang/String;" getter of the host class by method name
  // ("f54d3eb", the text getters). False when there is no environment, the
  // method is missing, it threw, or it returned null.
  virtual bool hostString(const char* method, std::string* out) = 0;

  // Store mirrors, index 0..2 for mirrors 1..3. The key and value texts are
  // already enciphered and encoded by the store.
  virtual bool mirrorPut(int mirror, const std::string& key, const std::string& value) = 0;
  // False when there is no value (null), no environment, or the call threw.
  virtual bool mirrorGet(int mirror, const std::string& key, std::string* value) = 0;
  virtual bool mirrorRemove(int mirror, const std::string& key) = 0;

  // Questions of the injection and hooking checks (I5, I6), answered over
  // JNI in jni/java_host.cc. Each returns false when it could not ask (no
  // environment, no context or package manager, a Java exception other
  // than the answer itself); its out values are then left alone. The
  // defaults ask nothing.
  //
  // I5: whether the host's package manager knows the package.
  virtual bool injectionPackageInstalled(const char* /*packageName*/, bool* /*installed*/) {
    return false;
  }
  // I6: what the runtime says about a class of a hooking framework: whether
  // it can be found and, when tableField is not null, how many entries the
  // map, collection or array in that static field holds (-1 when there is
  // no such field or it is null). True when the question could be asked.
  struct InjectionClassProbe {
    bool present = false;
    int64_t tableEntries = -1;
  };
  virtual bool injectionProbeClass(const char* /*jniClass*/, const char* /*tableField*/,
                                   InjectionClassProbe* /*out*/) {
    return false;
  }
  // I6: whether reflection reports the method native. False when the
  // class or method is missing.
  virtual bool injectionMethodNative(const char* /*jniClass*/, const char* /*method*/,
                                     const char* /*signature*/, bool /*isStatic*/,
                                     bool* /*isNative*/) {
    return false;
  }
  // I6: the class names of the calling thread's Java stack, innermost
  // first, at most kMaxStackClassNames.
  static constexpr size_t kMaxStackClassNames = 256;
  virtual bool injectionStackClassNames(std::vector<std::string>* /*names*/) { return false; }
  // I2, I3: the app's installed code as its application info reports it:
  // the package file ("sourceDir"), the split package files
  // ("splitSourceDirs", at most kMaxSplitPackageFiles) and the directory of
  // its native libraries ("nativeLibraryDir"); absent ones stay empty.
  static constexpr size_t kMaxSplitPackageFiles = 32;
  struct ApplicationCode {
    std::vector<std::string> packageFiles;
    std::string nativeLibraryDir;
  };
  virtual bool applicationCodePaths(ApplicationCode* /*out*/) { return false; }

  // Texts captured once per process from the application context; empty
  // while not captured (or when the capture found none).
  virtual std::string packageName() = 0;
  virtual std::string apkPath() = 0;
  virtual std::string dataDir() = 0;

  // Questions of the environment checks, one method each; the JNI side
  // lists the framework classes and methods they use in one place
  // (jni/check_host_queries.cc). Each answers false when it could not ask
  // (no environment, no context, a missing class or method, a Java
  // exception); the out value is then left alone. The defaults ask nothing.
  //
  // Whether the captured context's application info carries the
  // debuggable flag.
  virtual bool applicationDebuggable(bool* /*debuggable*/) { return false; }
  // Whether the runtime reports a Java debugger attached.
  virtual bool javaDebuggerConnected(bool* /*connected*/) { return false; }
  // The names of the methods the runtime's DEX-file class declares, in the
  // order reflection lists them (at most kMaxDeclaredMethodNames).
  static constexpr size_t kMaxDeclaredMethodNames = 4096;
  virtual bool dexFileMethodNames(std::vector<std::string>* /*names*/) { return false; }
  // True when a class of this JNI name ("a/b/C") can be found; false when
  // it cannot, or when there was no one to ask.
  virtual bool classPresent(const char* /*jniName*/) { return false; }
};

}  // namespace risk

#endif  // RISK_BASE_HOST_BRIDGE_H_
