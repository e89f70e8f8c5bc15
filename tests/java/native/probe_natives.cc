// Test-only JNI library for the JVM tests: exposes the bridge's helpers (JVM
// attachment, conversions, context capture, host calls) as native methods of
// com.qz.risktest.NativeProbe so they can be checked against a real VM. It
// links the subsystem archives on its own, so its process-wide state (Java VM,
// host class, captured context) is separate from the SDK library's.
//
// It also drives the server exchange of the wire subsystem through the real
// host post (com.qz.mobile.risk.a.d.fc7ec8a): a minimal SDK object of the
// probe's own posts through the JNI host bridge.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "crypto/cipher_scheme.h"
#include "jni/app_context.h"
#include "jni/conversions.h"
#include "jni/java_host.h"
#include "jni/jni_calls.h"
#include "jni/jvm.h"
#include "jni/scoped_refs.h"
#include "risk_config.h"
#include "wire/exchange.h"
#include "wire/token_reply.h"
#include "wire/token_request.h"

namespace {

using risk::LocalRef;

// Runs the bridge's helpers inside a real VM and gives Java their results as strings, arrays and
// boxed numbers. JNI_OnLoad stores the VM and a global reference to the probe class; bindHostClass
// has to follow before calls can reach the Java host, and capture before the context values can be
// read. The attachment probes note the code of GetEnv at each step, so their text shows when a
// thread was attached. The request and exchange natives build a short-lived ProbeSdk, whose posts
// go out through the host bridge.
jclass gProbeClass = nullptr;

// Asks without attaching, so the check does not disturb what it measures: 0 (JNI_OK) on an
// attached thread, -2 (JNI_EDETACHED) on one the VM does not know.
jint envState() {
  JNIEnv* env = nullptr;
  return risk::javaVm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
}

// Calls NativeProbe.onNativeThread(), which records the current Java thread.
void reportThread(JNIEnv* env) {
  // Works from the stored global reference, because FindClass on a thread attached from native
  // code searches the system class loader, which may not know the probe class.
  risk::jniCallStaticVoidMethodId(
      env, gProbeClass, risk::jniGetStaticMethodId(env, gProbeClass, "onNativeThread", "()V"));
}

// A new C++ thread starts out unknown to the VM, which is the state the attachment probes need.
// The worker writes result and the caller reads it only after the join, so no lock is needed.
std::string runOnNativeThread(std::string (*body)()) {
  std::string result;
  std::thread worker([&result, body]() { result = body(); });
  worker.join();
  return result;
}

// Opens one scope inside another on the same thread, to show that the inner one leaves the
// attachment to the outer.
std::string nestedScopes() {
  std::string out = "before=" + std::to_string(envState());
  {
    risk::JniEnvScope outer;
    out += " outer=" + std::to_string(outer.attached() ? 1 : 0);
    // If attaching failed there is no environment to call with; the text is still completed, so
    // the test can see which step went wrong.
    if (outer.env() != nullptr) reportThread(outer.env());
    {
      risk::JniEnvScope inner;
      out += " inner=" + std::to_string(inner.attached() ? 1 : 0);
      if (inner.env() != nullptr) reportThread(inner.env());
    }
    // Read after the inner scope has ended: 0 means the thread is still attached, -2 that the
    // inner scope detached it too early.
    out += " mid=" + std::to_string(envState());
  }
  // Read after the outer scope has ended, so a thread that came in detached should show -2 again,
  // as it did in "before".
  out += " after=" + std::to_string(envState());
  return out;
}

// Compares a host call made alone with several calls inside one attach scope, reading the thread's
// state around both.
std::string hostCallsOnThread() {
  risk::HostBridge& host = risk::jniHostBridge();
  std::string out = "before=" + std::to_string(envState());
  std::string text;
  // A single call attaches and detaches by itself.
  const bool single = host.hostString("fc98f3d", &text);
  // Keeps a call that failed apart from one that returned an empty string.
  out += " single=" + std::string(single ? text : "<none>");
  out += " afterSingle=" + std::to_string(envState());
  {
    // Holds the attachment across the calls of this block; it ends with the block, before "after"
    // is read.
    std::unique_ptr<risk::HostScope> scope = host.attach();
    out += " scope=" + std::string(scope ? "yes" : "no");
    out += " during=" + std::to_string(envState());
    // The answer is not used again; the call is here for its effect on the attachment.
    host.hostString("fc98f3d", &text);
    host.notifyEvent("thread-app", 2, 3, "from native thread");
    // Read after both calls and added without a label, so "during=0,0" means that neither of them
    // detached the thread under the open scope.
    out += "," + std::to_string(envState());
  }
  out += " after=" + std::to_string(envState());
  return out;
}

// The elements start as null, so a slot that is never stored, or whose store fails, reads as null
// in Java.
jobjectArray newStringArray(JNIEnv* env, jsize size) {
  LocalRef<jclass> cls(env, risk::jniFindClass(env, "java/lang/String"));
  if (!cls) return nullptr;
  jobjectArray array = env->NewObjectArray(size, cls.get(), nullptr);
  // The exception is cleared, so Java gets null from the native and not an OutOfMemoryError.
  if (risk::jniClearException(env)) return nullptr;
  return array;
}

// Clears the exception of a failed store at once, because the callers go on with further JNI calls
// for the next element.
void setElement(JNIEnv* env, jobjectArray array, jsize index, jobject value) {
  env->SetObjectArrayElement(array, index, value);
  risk::jniClearException(env);
}

// An array of Object, so exchange can return an Integer and a byte array side by side.
jobjectArray newObjectArray(JNIEnv* env, jsize size) {
  LocalRef<jclass> objectClass(env, risk::jniFindClass(env, "java/lang/Object"));
  if (!objectClass) return nullptr;
  jobjectArray array = env->NewObjectArray(size, objectClass.get(), nullptr);
  if (risk::jniClearException(env)) return nullptr;
  return array;
}

jobject newInteger(JNIEnv* env, int32_t value) {
  return risk::jniCallStaticObjectMethodByName(env, "java/lang/Integer", "valueOf",
                                               "(I)Ljava/lang/Integer;", static_cast<jint>(value));
}

// An SDK object with only what the exchange reads: the package name, the
// version text and a post that goes to the Java host.
class ProbeSdk : public risk::RiskSdk {
 public:
  // The values are set while the object is built, so they are in place before a caller can ask
  // appFor for an app.
  explicit ProbeSdk(const std::string& package) {
    risk::ClientInfo values;
    values.packageName = package;
    values.sdkVersion = RISK_VERSION_TEXT;
    values.clientKind = 1;
    setClientValues(values);
  }

  // Runs on the thread that does the exchange, which can be a plain C++ thread, so the bridge has
  // to find or attach the environment itself. The reply belongs to the caller.
  std::unique_ptr<risk::HttpReply> post(const std::string& url, const std::string& body) override {
    return risk::jniHostBridge().post(url, body);
  }
};

// Carries one exchange into runExchange and its outcome back. It holds C++ copies and no JNI
// references, because local references are valid only on the thread that got them.
struct ExchangeCall {
  std::string appKey;
  std::string packageName;
  std::string url;
  // Tells a null algorithm from an empty one, which the string alone cannot do.
  bool hasAlgorithm = false;
  std::string algorithm;
  std::string body;
  // This and reply are the outputs. The reply is passed to Java only when the code is kExchangeOk.
  int32_t code = 0;
  std::string reply;
};

// What the token fetch does with a token address option: resolve it, choose
// the scheme from the options, and exchange the body.
void runExchange(ExchangeCall* call) {
  // The app below is a reference obtained from this object, so the object has to stay alive until
  // the exchange has returned.
  ProbeSdk sdk(call->packageName);
  risk::RiskApp& app = sdk.appFor(call->appKey);
  risk::OptionMap options;
  // Without an algorithm the option is left out altogether, which is a different input for
  // createCipherScheme than an empty value.
  if (call->hasAlgorithm) options["KEY_MANAGER_ALGORITHM"] = call->algorithm;
  std::unique_ptr<risk::CipherScheme> scheme = risk::createCipherScheme(options, call->appKey);
  const std::string address = risk::resolveServerUrl(call->url, risk::kTokenPath);
  call->code = risk::exchangeWithServer(app.clientInfo(), app.poster(), address, call->body,
                                        *scheme, &call->reply);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  // Has to come first, because the scope below finds its environment through the stored VM.
  risk::setJavaVm(vm);
  risk::JniEnvScope scope;
  JNIEnv* env = scope.env();
  // The library still loads in this case, but the probe class stays null.
  if (env == nullptr) return JNI_VERSION_1_6;
  LocalRef<jclass> probe(env, risk::jniFindClass(env, "com/qz/risktest/NativeProbe"));
  // The local reference ends with this function, so a global one is kept for calls from other
  // threads. The lookup is made here because during JNI_OnLoad FindClass uses the loader of the
  // class that loads the library.
  if (probe) gProbeClass = static_cast<jclass>(env->NewGlobalRef(probe.get()));
  return JNI_VERSION_1_6;
}

JNIEXPORT jboolean JNICALL Java_com_qz_risktest_NativeProbe_bindHostClass(JNIEnv* env, jclass) {
  LocalRef<jclass> host(env, risk::jniFindClass(env, risk::kHostClassName));
  if (!host) return JNI_FALSE;
  // The bridge gets a global reference of its own, since the local one is released when this
  // native returns.
  risk::setHostClass(static_cast<jclass>(env->NewGlobalRef(host.get())));
  return JNI_TRUE;
}

// ---- conversions ----

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_NativeProbe_pairsToOptions(JNIEnv* env, jclass,
                                                                               jobjectArray pairs) {
  const risk::OptionMap options = risk::pairsToOptions(env, pairs);
  // Each option takes two slots, name and then value, so 3 options give 6 elements. Their order is
  // that of the map and need not be the order of the input.
  jobjectArray out = newStringArray(env, static_cast<jsize>(options.size() * 2));
  if (out == nullptr) return nullptr;
  jsize i = 0;
  for (const auto& option : options) {
    LocalRef<jstring> name(env, risk::toJavaString(env, option.first));
    LocalRef<jstring> value(env, risk::toJavaString(env, option.second));
    setElement(env, out, i++, name.get());
    setElement(env, out, i++, value.get());
  }
  return out;
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_roundTrip(JNIEnv* env, jclass,
                                                                     jstring s) {
  // Answered before the conversion, as a std::string could not tell null from empty.
  if (s == nullptr) return nullptr;
  return risk::toJavaString(env, risk::toStdString(env, s));
}

JNIEXPORT jbyteArray JNICALL Java_com_qz_risktest_NativeProbe_modifiedUtf8(JNIEnv* env, jclass,
                                                                           jstring s) {
  // Shows Java the native form of the string itself, which roundTrip hides. The length goes along
  // with the data, so nothing is cut off at a zero byte.
  const std::string bytes = risk::toStdString(env, s);
  return risk::toByteArray(env, bytes.data(), bytes.size());
}

// Hands the bytes over with their length, while decodeCString ends at the first zero byte: of 41
// 00 42, all three go in here but only 41 there.
JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_decode(JNIEnv* env, jclass,
                                                                  jbyteArray bytes) {
  return risk::toJavaString(env, risk::fromByteArray(env, bytes));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_decodeCString(JNIEnv* env, jclass,
                                                                         jbyteArray bytes) {
  // A null array becomes a null pointer, so the null case of newJavaString itself is tried.
  if (bytes == nullptr) return risk::newJavaString(env, nullptr);
  const std::string text = risk::fromByteArray(env, bytes);
  return risk::newJavaString(env, text.c_str());
}

JNIEXPORT jbyteArray JNICALL Java_com_qz_risktest_NativeProbe_copyBytes(JNIEnv* env, jclass,
                                                                        jbyteArray bytes) {
  // The string serves only as a byte container here, and its size is passed on, so zero bytes
  // count like others.
  const std::string copy = risk::fromByteArray(env, bytes);
  return risk::toByteArray(env, copy.data(), copy.size());
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_copyJava(JNIEnv* env, jclass,
                                                                    jstring s) {
  // The copy belongs to this function and is freed with std::free, but only after the new Java
  // string has been made from it.
  char* copy = risk::copyJavaString(env, s);
  jstring out = risk::newJavaString(env, copy);
  std::free(copy);
  return out;
}

// ---- attachment ----

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_nativeThreadScopes(JNIEnv* env, jclass) {
  // The Java string is made here, after the worker has ended, because an environment may be used
  // only on its own thread.
  return risk::toJavaString(env, runOnNativeThread(&nestedScopes));
}

// The calling thread is attached already, so the scope should take over its environment and leave
// it attached: "same=1" and "after=0" show that.
JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_callerThreadScope(JNIEnv* env, jclass) {
  std::string out;
  {
    risk::JniEnvScope scope;
    out = "attached=" + std::to_string(scope.attached() ? 1 : 0) +
          " same=" + std::to_string(scope.env() == env ? 1 : 0);
  }
  out += " after=" + std::to_string(envState());
  return risk::toJavaString(env, out);
}

JNIEXPORT jint JNICALL Java_com_qz_risktest_NativeProbe_withJniEnvOnNativeThread(JNIEnv*, jclass) {
  jint result = -1;
  std::thread worker([&result]() {
    // 42 means that the function ran with an environment and -2 that it ran without one. A 0 would
    // be the value that scopeWithoutVm expects when the function is not run at all.
    result = risk::withJniEnv([](JNIEnv* inner) -> int32_t { return inner != nullptr ? 42 : -2; });
  });
  worker.join();
  return result;
}

JNIEXPORT jboolean JNICALL Java_com_qz_risktest_NativeProbe_scopeWithoutVm(JNIEnv*, jclass) {
  // Kept so that it can be put back below. The VM is taken away for the whole library, so no other
  // thread may use the bridge during this call.
  JavaVM* vm = risk::javaVm();
  risk::setJavaVm(nullptr);
  // Set inside a block so that the scope also ends while there is no VM.
  bool empty;
  {
    risk::JniEnvScope scope;
    empty = scope.env() == nullptr && !scope.attached();
  }
  // The function would return 7, so a 0 shows that it was not called.
  const bool fnNotRun = risk::withJniEnv([](JNIEnv*) -> int32_t { return 7; }) == 0;
  // Must happen before the native returns, as later calls find their environment through this
  // pointer.
  risk::setJavaVm(vm);
  return empty && fnNotRun ? JNI_TRUE : JNI_FALSE;
}

// ---- context capture ----

JNIEXPORT jboolean JNICALL Java_com_qz_risktest_NativeProbe_capture(JNIEnv* env, jclass,
                                                                    jobject context) {
  return risk::captureAppContext(env, context) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_NativeProbe_captured(JNIEnv* env, jclass) {
  jobjectArray out = newStringArray(env, 3);
  if (out == nullptr) return nullptr;
  // The order is package name, APK path, data directory, the same as in capturedByBridge, so a
  // test can compare both arrays slot by slot.
  const char* texts[3] = {risk::packageName(), risk::apkPath(), risk::dataDir()};
  for (jsize i = 0; i < 3; ++i) {
    LocalRef<jstring> text(env, risk::newJavaString(env, texts[i]));
    setElement(env, out, i, text.get());
  }
  return out;
}

JNIEXPORT jboolean JNICALL Java_com_qz_risktest_NativeProbe_hasAppContext(JNIEnv*, jclass) {
  return risk::appContext() != nullptr ? JNI_TRUE : JNI_FALSE;
}

// ---- host bridge ----

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_NativeProbe_post(JNIEnv* env, jclass,
                                                                     jstring url, jbyteArray body) {
  std::unique_ptr<risk::HttpReply> reply =
      risk::jniHostBridge().post(risk::toStdString(env, url), risk::fromByteArray(env, body));
  // Null stands for no reply at all. An error status from the server is still a reply and arrives
  // in slot 0, with the body bytes in slot 1.
  if (!reply) return nullptr;
  LocalRef<jclass> objectClass(env, risk::jniFindClass(env, "java/lang/Object"));
  if (!objectClass) return nullptr;
  jobjectArray out = env->NewObjectArray(2, objectClass.get(), nullptr);
  if (risk::jniClearException(env) || out == nullptr) return nullptr;
  LocalRef<jobject> status(env, risk::jniCallStaticObjectMethodByName(
                                    env, "java/lang/Integer", "valueOf", "(I)Ljava/lang/Integer;",
                                    static_cast<jint>(reply->status)));
  LocalRef<jbyteArray> data(env, risk::toByteArray(env, reply->body.data(), reply->body.size()));
  setElement(env, out, 0, status.get());
  setElement(env, out, 1, data.get());
  return out;
}

JNIEXPORT void JNICALL Java_com_qz_risktest_NativeProbe_notifyEvent(JNIEnv* env, jclass,
                                                                    jstring appKey, jint type,
                                                                    jint code, jstring message) {
  risk::jniHostBridge().notifyEvent(risk::toStdString(env, appKey), type, code,
                                    risk::toStdString(env, message));
}

JNIEXPORT void JNICALL Java_com_qz_risktest_NativeProbe_situationReply(JNIEnv* env, jclass,
                                                                       jstring appKey,
                                                                       jstring reply) {
  risk::jniHostBridge().situationReply(risk::toStdString(env, appKey),
                                       risk::toStdString(env, reply));
}

JNIEXPORT jobject JNICALL Java_com_qz_risktest_NativeProbe_hostNumber(JNIEnv* env, jclass) {
  // The number is returned boxed, so that null can say the host gave none while 0 remains an
  // ordinary answer.
  int32_t value = 0;
  if (!risk::jniHostBridge().hostNumber(&value)) return nullptr;
  return risk::jniCallStaticObjectMethodByName(env, "java/lang/Integer", "valueOf",
                                               "(I)Ljava/lang/Integer;", static_cast<jint>(value));
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_hostString(JNIEnv* env, jclass,
                                                                      jstring method) {
  const std::string name = risk::toStdString(env, method);
  std::string text;
  // A failed call gives null, so Java can tell it from a host method that returned an empty
  // string.
  if (!risk::jniHostBridge().hostString(name.c_str(), &text)) return nullptr;
  return risk::toJavaString(env, text);
}

JNIEXPORT jboolean JNICALL Java_com_qz_risktest_NativeProbe_mirrorPut(JNIEnv* env, jclass,
                                                                      jint mirror, jstring key,
                                                                      jstring value) {
  return risk::jniHostBridge().mirrorPut(mirror, risk::toStdString(env, key),
                                         risk::toStdString(env, value))
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_mirrorGet(JNIEnv* env, jclass,
                                                                     jint mirror, jstring key) {
  std::string value;
  // Null means that the bridge had no value to give; an entry with empty text comes back as an
  // empty string.
  if (!risk::jniHostBridge().mirrorGet(mirror, risk::toStdString(env, key), &value)) return nullptr;
  return risk::toJavaString(env, value);
}

JNIEXPORT jboolean JNICALL Java_com_qz_risktest_NativeProbe_mirrorRemove(JNIEnv* env, jclass,
                                                                         jint mirror, jstring key) {
  return risk::jniHostBridge().mirrorRemove(mirror, risk::toStdString(env, key)) ? JNI_TRUE
                                                                                 : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_hostCallsOnNativeThread(JNIEnv* env,
                                                                                   jclass) {
  return risk::toJavaString(env, runOnNativeThread(&hostCallsOnThread));
}

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_NativeProbe_capturedByBridge(JNIEnv* env,
                                                                                 jclass) {
  risk::HostBridge& host = risk::jniHostBridge();
  // Reads through the HostBridge interface what captured() reads from the context functions
  // directly.
  const std::string texts[3] = {host.packageName(), host.apkPath(), host.dataDir()};
  jobjectArray out = newStringArray(env, 3);
  if (out == nullptr) return nullptr;
  for (jsize i = 0; i < 3; ++i) {
    LocalRef<jstring> text(env, risk::toJavaString(env, texts[i]));
    setElement(env, out, i, text.get());
  }
  return out;
}

// ---- server exchange ----

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_versionText(JNIEnv* env, jclass) {
  // The same macro that ProbeSdk puts into its client values, so a test can look for the version
  // in a request without repeating it.
  return risk::toJavaString(env, RISK_VERSION_TEXT);
}

JNIEXPORT jbyteArray JNICALL Java_com_qz_risktest_NativeProbe_tokenRequest(JNIEnv* env, jclass,
                                                                           jstring appKey,
                                                                           jstring packageName,
                                                                           jobjectArray entries) {
  // Only builds the request body and posts nothing. The app refers to this object, which therefore
  // has to live until the body is built.
  ProbeSdk sdk(risk::toStdString(env, packageName));
  risk::RiskApp& app = sdk.appFor(risk::toStdString(env, appKey));
  const risk::CollectedData collected = risk::pairsToOptions(env, entries);
  const std::string body = risk::buildTokenRequest(app.clientInfo(), collected);
  return risk::toByteArray(env, body.data(), body.size());
}

JNIEXPORT jobjectArray JNICALL Java_com_qz_risktest_NativeProbe_exchange(
    JNIEnv* env, jclass, jstring appKey, jstring packageName, jstring url, jstring algorithm,
    jbyteArray body, jboolean onNativeThread) {
  // Everything is converted on the calling thread, while its environment and references are valid;
  // the exchange itself then needs none of them.
  ExchangeCall call;
  call.appKey = risk::toStdString(env, appKey);
  call.packageName = risk::toStdString(env, packageName);
  call.url = risk::toStdString(env, url);
  // Noted from the reference, since the converted text alone would not show that it was null.
  call.hasAlgorithm = algorithm != nullptr;
  call.algorithm = risk::toStdString(env, algorithm);
  call.body = risk::fromByteArray(env, body);
  // Both branches run the same function; the first does so on a thread that the VM has not
  // attached, to try the host post from there.
  if (onNativeThread) {
    std::thread worker(runExchange, &call);
    // The call record lives on this stack and is filled in by the worker, so it may be read only
    // after the join.
    worker.join();
  } else {
    runExchange(&call);
  }
  jobjectArray out = newObjectArray(env, 2);
  if (out == nullptr) return nullptr;
  LocalRef<jobject> code(env, newInteger(env, call.code));
  setElement(env, out, 0, code.get());
  // For any other code slot 1 stays null, so Java sees the code without a reply.
  if (call.code == risk::kExchangeOk) {
    LocalRef<jbyteArray> reply(env, risk::toByteArray(env, call.reply.data(), call.reply.size()));
    setElement(env, out, 1, reply.get());
  }
  return out;
}

JNIEXPORT jstring JNICALL Java_com_qz_risktest_NativeProbe_tokenOfReply(JNIEnv* env, jclass,
                                                                        jbyteArray reply) {
  std::string token;
  // Any code but kTokenReplyOk becomes null, so Java learns that there is no token but not which
  // code was given.
  if (risk::unpackTokenReply(risk::fromByteArray(env, reply), nullptr, nullptr, &token) !=
      risk::kTokenReplyOk) {
    return nullptr;
  }
  return risk::toJavaString(env, token);
}

}  // extern "C"
