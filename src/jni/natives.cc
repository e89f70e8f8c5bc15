#include "jni/natives.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "core/android_risk_sdk.h"
#include "core/options.h"
#include "core/risk_app.h"
#include "core/situation.h"
#include "core/token.h"
#include "events/event_dispatcher.h"
#include "events/event_list.h"
#include "events/privacy_mask.h"
#include "jni/app_context.h"
#include "jni/conversions.h"
#include "jni/java_host.h"
#include "jni/jni_calls.h"
#include "platform/properties.h"

namespace risk {

namespace {

// Longest text for which "e922a9b" answers false.
constexpr size_t kMaxCheckedTextBytes = 40;

// The SDK object behind a handle; null for the handle 0. Any other handle is
// taken to be one that "e30eee1" returned in this process.
RiskSdk* sdkFrom(jlong handle) {
  const uintptr_t address = static_cast<uintptr_t>(static_cast<uint64_t>(handle));
  if (address == 0) return nullptr;
  return reinterpret_cast<AndroidRiskSdk*>(address);
}

RiskApp& appOf(JNIEnv* env, RiskSdk& sdk, jstring appKey) {
  return sdk.appFor(toStdString(env, appKey));
}

// Runs a native body; a C++ exception (allocation failure, say) ends it with
// the empty result and a clean Java exception state.
template <typename R, typename Body>
R guarded(JNIEnv* env, R empty, Body&& body) {
  try {
    return body();
  } catch (...) {
    jniClearException(env);
    return empty;
  }
}

template <typename Body>
void guardedVoid(JNIEnv* env, Body&& body) {
  try {
    body();
  } catch (...) {
    jniClearException(env);
  }
}

jstring emptyString(JNIEnv* env) { return toJavaString(env, std::string()); }

// 1 "e3d202a": a system property; null when the name is null or there is no
// such property.
jstring nativeGetProperty(JNIEnv* env, jclass, jstring name) {
  return guarded<jstring>(env, nullptr, [&]() -> jstring {
    if (name == nullptr) return nullptr;
    const std::string key = toStdString(env, name);
    char* value = getProperty(key.c_str());
    if (value == nullptr) return nullptr;
    std::unique_ptr<char, decltype(&std::free)> owned(value, &std::free);
    return newJavaString(env, owned.get());
  });
}

// 2 "e1fe8b6": the enciphered scene data.
jstring nativeExportSceneData(JNIEnv* env, jclass, jlong handle, jstring appKey, jobjectArray pairs,
                              jstring extra) {
  return guarded<jstring>(env, nullptr, [&]() -> jstring {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return emptyString(env);
    RiskApp& app = appOf(env, *sdk, appKey);
    const OptionMap options = effectiveOptions(app, pairsToOptions(env, pairs));
    return toJavaString(env, exportSceneData(app, toStdString(env, extra), options));
  });
}

// 3 "ee29318": a degrade token built now; the pairs alone are the options.
jstring nativeDegradeTokenNow(JNIEnv* env, jclass, jlong handle, jstring appKey,
                              jobjectArray pairs) {
  return guarded<jstring>(env, nullptr, [&]() -> jstring {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return emptyString(env);
    RiskApp& app = appOf(env, *sdk, appKey);
    return toJavaString(env, degradeTokenNow(app, pairsToOptions(env, pairs)).token);
  });
}

// Tokens up to this many bytes are served from memory through a stack
// buffer of UTF-16 units.
constexpr size_t kServedTokenUnits = 256;

// The app of the application-key string object the token native was last
// called with, so that a caller passing the same String again (a constant,
// as apps do) is answered without reading the key: String objects do not
// change, so the same object names the same app. Entries are published
// through one atomic pointer and never freed (a reader may still hold the
// previous one); each holds a global reference to its String. At most
// kMaxKeyEntries are ever made, after which every call reads its key.
struct KeyEntry {
  RiskSdk* sdk;
  jobject key;  // global reference
  RiskApp* app;
};
constexpr int kMaxKeyEntries = 64;
std::atomic<KeyEntry*> gLastKey{nullptr};
std::atomic<int> gKeyEntriesMade{0};

RiskApp& tokenAppOf(JNIEnv* env, RiskSdk& sdk, jstring appKey) {
  const KeyEntry* last = gLastKey.load(std::memory_order_acquire);
  if (appKey != nullptr && last != nullptr && last->sdk == &sdk &&
      env->IsSameObject(appKey, last->key)) {
    return *last->app;
  }
  RiskApp& app = appOf(env, sdk, appKey);
  if (appKey != nullptr &&
      gKeyEntriesMade.fetch_add(1, std::memory_order_relaxed) < kMaxKeyEntries) {
    jobject key = env->NewGlobalRef(appKey);
    if (key == nullptr) jniClearException(env);  // out of references: not cached
    KeyEntry* entry = key != nullptr ? new (std::nothrow) KeyEntry{&sdk, key, &app} : nullptr;
    if (entry != nullptr) {
      gLastKey.store(entry, std::memory_order_release);
    } else if (key != nullptr) {
      env->DeleteGlobalRef(key);
    }
  }
  return app;
}

// 4 "e19e709": the device token (may wait for a fetch). A token in memory is
// handed out without merging the options or copying the record: its units
// go from the token lock straight into NewString.
jstring nativeGetToken(JNIEnv* env, jclass, jlong handle, jstring appKey, jobjectArray pairs) {
  return guarded<jstring>(env, nullptr, [&]() -> jstring {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return emptyString(env);
    RiskApp& app = tokenAppOf(env, *sdk, appKey);
    const OptionMap callOptions = pairsToOptions(env, pairs);
    char16_t units[kServedTokenUnits];
    size_t length = 0;
    if (tokenFromMemory(app, callOptions, units, kServedTokenUnits, &length)) {
      static_assert(sizeof(char16_t) == sizeof(jchar), "UTF-16 units are jchars");
      jstring token =
          env->NewString(reinterpret_cast<const jchar*>(units), static_cast<jsize>(length));
      if (token == nullptr) jniClearException(env);  // only a failed allocation
      return token;
    }
    const OptionMap options = effectiveOptions(app, callOptions);
    return toJavaString(env, getToken(app, options, false).token);
  });
}

// 5 "e643706": a stored entry of the app.
jstring nativeLoadEntry(JNIEnv* env, jclass, jlong handle, jstring appKey, jstring name) {
  return guarded<jstring>(env, nullptr, [&]() -> jstring {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return emptyString(env);
    RiskApp& app = appOf(env, *sdk, appKey);
    return toJavaString(env, app.loadEntry(toStdString(env, name)));
  });
}

// 6 "ef13fa9": a stored value of the SDK, key unchanged.
jstring nativeLoadValue(JNIEnv* env, jclass, jlong handle, jstring key) {
  return guarded<jstring>(env, nullptr, [&]() -> jstring {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return emptyString(env);
    return toJavaString(env, sdk->loadValue(toStdString(env, key)));
  });
}

// 7 "e14f7fc": replaces the app's options by the pairs.
void nativeSetOptions(JNIEnv* env, jclass, jlong handle, jstring appKey, jobjectArray pairs) {
  guardedVoid(env, [&]() {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return;
    appOf(env, *sdk, appKey).setOptions(pairsToOptions(env, pairs));
  });
}

// 8 "e922a9b": true when the text is empty or longer than 40 bytes.
jboolean nativeCheckTextLength(JNIEnv* env, jclass, jlong handle, jstring appKey, jstring text) {
  return guarded<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return JNI_FALSE;
    appOf(env, *sdk, appKey);
    const size_t n = toStdString(env, text).size();
    return (n == 0 || n > kMaxCheckedTextBytes) ? JNI_TRUE : JNI_FALSE;
  });
}

// 9 "ec77e8b": whether the privacy mask allows any of the bits.
jboolean nativePrivacyAllowed(JNIEnv* env, jclass, jlong bits) {
  return guarded<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    return privacyAllowed(static_cast<uint64_t>(bits)) ? JNI_TRUE : JNI_FALSE;
  });
}

// 10 "e9cb1c6": switches event delivery to the Java layer on.
void nativeEnableDelivery(JNIEnv* env, jclass, jlong handle) {
  guardedVoid(env, [&]() {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr || sdk->eventList() == nullptr) return;
    sdk->eventList()->enableDelivery();
  });
}

// 11 "e5ba099": schedules a situation report after the delay (unsigned).
void nativeScheduleSituationReport(JNIEnv* env, jclass, jlong handle, jstring appKey,
                                   jobjectArray pairs, jlong delayMs) {
  guardedVoid(env, [&]() {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return;
    RiskApp& app = appOf(env, *sdk, appKey);
    std::unique_ptr<OptionMap> options(
        new OptionMap(effectiveOptions(app, pairsToOptions(env, pairs))));
    scheduleSituationReport(app, static_cast<uint64_t>(delayMs), std::move(options));
  });
}

// 12 "e513ceb": an event of the Java layer; a null message stays null.
void nativeSendEvent(JNIEnv* env, jclass, jint type, jint code, jstring message) {
  guardedVoid(env, [&]() {
    if (message == nullptr) {
      sendEvent(type, code, nullptr, EventOrigin::kJava);
      return;
    }
    const std::string text = toStdString(env, message);
    sendEvent(type, code, text.c_str(), EventOrigin::kJava);
  });
}

// 13 "e63ee40": replaces the privacy mask.
void nativeSetPrivacyMask(JNIEnv* env, jclass, jlong mask) {
  guardedVoid(env, [&]() { setPrivacyMask(static_cast<uint64_t>(mask)); });
}

// 14 "efa82dd": stores the app's scene text.
void nativeSaveScene(JNIEnv* env, jclass, jlong handle, jstring appKey, jstring scene) {
  guardedVoid(env, [&]() {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return;
    appOf(env, *sdk, appKey).saveEntry("Scene", toStdString(env, scene));
  });
}

// 15 "e2d0e2f": stores an entry of the app; "" removes it.
void nativeSaveEntry(JNIEnv* env, jclass, jlong handle, jstring appKey, jstring name,
                     jstring value) {
  guardedVoid(env, [&]() {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return;
    appOf(env, *sdk, appKey).saveEntry(toStdString(env, name), toStdString(env, value));
  });
}

// 16 "eda9fef": stores a value of the SDK, key unchanged.
void nativeStoreValue(JNIEnv* env, jclass, jlong handle, jstring key, jstring value) {
  guardedVoid(env, [&]() {
    RiskSdk* sdk = sdkFrom(handle);
    if (sdk == nullptr) return;
    sdk->storeValue(toStdString(env, key), toStdString(env, value));
  });
}

// 17 "e30eee1": creates and initialises the one SDK object of the process;
// a refused call builds nothing and keeps nothing.
jlong nativeCreateSdk(JNIEnv* env, jclass, jobject context) {
  return guarded<jlong>(env, 0, [&]() -> jlong {
    AndroidRiskSdk* sdk = AndroidRiskSdk::create(
        jniHostBridge(), [env, context]() { return captureAppContext(env, context); });
    if (sdk == nullptr) return 0;
    return static_cast<jlong>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(sdk)));
  });
}

#define RISK_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(fn) }

// The length comes from the entries; the assertion below keeps it at the
// declared count, so a missing or extra entry does not compile.
const JNINativeMethod kNatives[] = {
    RISK_NATIVE("e3d202a", "(Ljava/lang/String;)Ljava/lang/String;", nativeGetProperty),
    RISK_NATIVE("e1fe8b6",
                "(JLjava/lang/String;[Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                nativeExportSceneData),
    RISK_NATIVE("ee29318", "(JLjava/lang/String;[Ljava/lang/String;)Ljava/lang/String;",
                nativeDegradeTokenNow),
    RISK_NATIVE("e19e709", "(JLjava/lang/String;[Ljava/lang/String;)Ljava/lang/String;",
                nativeGetToken),
    RISK_NATIVE("e643706", "(JLjava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                nativeLoadEntry),
    RISK_NATIVE("ef13fa9", "(JLjava/lang/String;)Ljava/lang/String;", nativeLoadValue),
    RISK_NATIVE("e14f7fc", "(JLjava/lang/String;[Ljava/lang/String;)V", nativeSetOptions),
    RISK_NATIVE("e922a9b", "(JLjava/lang/String;Ljava/lang/String;)Z", nativeCheckTextLength),
    RISK_NATIVE("ec77e8b", "(J)Z", nativePrivacyAllowed),
    RISK_NATIVE("e9cb1c6", "(J)V", nativeEnableDelivery),
    RISK_NATIVE("e5ba099", "(JLjava/lang/String;[Ljava/lang/String;J)V",
                nativeScheduleSituationReport),
    RISK_NATIVE("e513ceb", "(IILjava/lang/String;)V", nativeSendEvent),
    RISK_NATIVE("e63ee40", "(J)V", nativeSetPrivacyMask),
    RISK_NATIVE("efa82dd", "(JLjava/lang/String;Ljava/lang/String;)V", nativeSaveScene),
    RISK_NATIVE("e2d0e2f", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
                nativeSaveEntry),
    RISK_NATIVE("eda9fef", "(JLjava/lang/String;Ljava/lang/String;)V", nativeStoreValue),
    RISK_NATIVE("e30eee1", "(Landroid/content/Context;)J", nativeCreateSdk),
};

#undef RISK_NATIVE

static_assert(std::size(kNatives) == kNativeMethodCount,
              "the native table holds exactly the seventeen methods");

}  // namespace

const JNINativeMethod* nativeMethods() { return kNatives; }

}  // namespace risk
