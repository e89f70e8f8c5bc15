/*
 * Turns each native request to the Java side into one JNI call and reports the outcome as plain
 * C++ values. The host-class methods get environment, class and method ID from a HostCall, or
 * through getterId for the text getters, build Java arguments with the converters of
 * conversions.h, call through the jniCallStatic helpers and copy the result out. The class
 * reference and the method IDs are shared by all threads and are filled lazily, except the class,
 * which setHostClass must store before any host call can succeed. The injection questions do not
 * need the host class: they ask the framework through reflection and the captured Context, and
 * keep "the answer is no" apart from "could not ask".
 */
#include "jni/java_host.h"

#include <atomic>

#include "jni/app_context.h"
#include "jni/conversions.h"
#include "jni/jni_calls.h"
#include "jni/jvm.h"
#include "jni/scoped_refs.h"
#include "platform/log.h"
#include "wire/zip_container.h"

namespace risk {

namespace {

// Null until setHostClass runs. While it is null, HostCall and hostString give up before calling
// anything, so an early call fails cleanly instead of passing a null class to JNI.
std::atomic<jclass> gHostClass{nullptr};

constexpr char kStoreFileArg[] = ".sf.db";

// A static method of the host class with its cached ID.
struct HostMethod {
  // Only the pointers are kept, so both texts must live as long as the object; the instances below
  // use string literals and static arrays.
  const char* name;
  const char* signature;
  std::atomic<jmethodID> id{nullptr};

  HostMethod(const char* n, const char* s) : name(n), signature(s) {}

  // The cached ID, looked up on first use; a failed lookup is not cached.
  jmethodID resolve(JNIEnv* env, jclass cls) {
    // The acquire load pairs with the release store below. Two threads that both find the slot
    // empty may both do the lookup; they store the same ID, so no lock is needed.
    jmethodID cached = id.load(std::memory_order_acquire);
    if (cached != nullptr) return cached;
    jmethodID found = jniGetStaticMethodId(env, cls, name, signature);
    if (found != nullptr) id.store(found, std::memory_order_release);
    return found;
  }
};

// JNI does not check variadic arguments against the signature, so the values passed in post(),
// notifyEvent(), situationReply() and hostNumber() must match these strings in number, order and
// type. Changing a signature here means changing the matching call.
HostMethod gPost{"fc7ec8a", "(Ljava/lang/String;[B)[Ljava/lang/Object;"};
HostMethod gNotifyEvent{"f4887c4", "(Ljava/lang/String;IILjava/lang/String;)V"};
HostMethod gSituationReply{"f0100aa", "(Ljava/lang/String;Ljava/lang/String;)V"};
HostMethod gHostNumber{"fa04a0b", "()I"};

// The three signatures with a file argument differ from the plain ones by one more String at the
// end, which receives kStoreFileArg.
constexpr char kPutWithFile[] = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";
constexpr char kGetWithFile[] = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;";
constexpr char kRemoveWithFile[] = "(Ljava/lang/String;Ljava/lang/String;)V";
constexpr char kPut[] = "(Ljava/lang/String;Ljava/lang/String;)V";
constexpr char kGet[] = "(Ljava/lang/String;)Ljava/lang/String;";
constexpr char kRemove[] = "(Ljava/lang/String;)V";

// withFileArg must agree with the signatures of the three methods beside it, because it alone
// decides how many arguments the mirror calls pass.
struct Mirror {
  HostMethod put;
  HostMethod get;
  HostMethod remove;
  bool withFileArg;
};

// The index is the mirror number of mirrorPut, mirrorGet and mirrorRemove. Each of them checks the
// range 0 to 2 with a literal, so a change in the number of entries has to be made there too.
Mirror gMirrors[3] = {
    {{"f01ef2c", kPutWithFile}, {"f6eadf3", kGetWithFile}, {"fac9c7d", kRemoveWithFile}, true},
    {{"faeaeb3", kPut}, {"f6a78aa", kGet}, {"f39995a", kRemove}, false},
    {{"f74d83b", kPut}, {"f4e8f2b", kGet}, {"f3f5864", kRemove}, false},
};

// Keeps one JniEnvScope open for as long as the caller holds the object that attach() returned;
// the scopes of single calls then nest inside it.
class JniHostScope : public HostScope {
 public:
  JniEnvScope scope;
};

// Environment, class and method for one host call; env null when any is
// missing (then nothing is called).
struct HostCall {
  // The scope lives as long as the HostCall. Callers declare their HostCall before their
  // LocalRefs, and since destruction runs in reverse order, the references are deleted while the
  // environment is still held.
  JniEnvScope scope;
  JNIEnv* env = nullptr;
  jclass cls = nullptr;
  jmethodID method = nullptr;

  // env is set last, after class and method are known, so a caller needs to test env alone: when
  // it is not null, cls and method are usable as well.
  explicit HostCall(HostMethod& m) {
    if (scope.env() == nullptr) return;
    cls = hostClass();
    if (cls == nullptr) return;
    method = m.resolve(scope.env(), cls);
    if (method != nullptr) env = scope.env();
  }
};

std::string textOrEmpty(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

// The reference must be a global one, since it is used by later calls and on other threads, where
// a local reference would no longer be valid. A reference stored earlier is replaced, not deleted.
void setHostClass(jclass globalRef) { gHostClass.store(globalRef, std::memory_order_release); }

jclass hostClass() { return gHostClass.load(std::memory_order_acquire); }

// Returns null when no environment can be had, so a non-null result means that the scope really
// holds one.
std::unique_ptr<HostScope> JniHostBridge::attach() {
  std::unique_ptr<JniHostScope> holder(new JniHostScope());
  if (holder->scope.env() == nullptr) return nullptr;
  return holder;
}

// Null means that no reply array came back: the host method is missing, threw or returned null.
// Otherwise element 0 of the array is the status object and element 1 the body, and each may be
// absent. For example, a one-element array holding Integer 404 gives status 404 and leaves the
// body as constructed.
std::unique_ptr<HttpReply> JniHostBridge::post(const std::string& url, const std::string& body) {
  HostCall call(gPost);
  if (call.env == nullptr) return nullptr;
  JNIEnv* env = call.env;
  LocalRef<jstring> jurl(env, toJavaString(env, url));
  LocalRef<jbyteArray> jbody(env, toByteArray(env, body.data(), body.size()));
  LocalRef<jobjectArray> result(env, static_cast<jobjectArray>(jniCallStaticObjectMethodId(
                                         env, call.cls, call.method, jurl.get(), jbody.get())));
  if (!result) {
    RiskLog(kLogWarn, "fail to get from java");
    return nullptr;
  }
  std::unique_ptr<HttpReply> reply(new HttpReply());
  const jsize length = jniArrayLength(env, result.get());
  // -1 stays when the array is empty, and is also what jniCallIntMethod returns when the first
  // element is null, has no intValue() or throws.
  reply->status = -1;
  if (length > 0) {
    LocalRef<jobject> status(env, jniArrayElement(env, result.get(), 0));
    reply->status = jniCallIntMethod(env, -1, status.get(), "intValue", "()I");
  }
  if (length > 1) {
    LocalRef<jobject> data(env, jniArrayElement(env, result.get(), 1));
    // Anything but a byte array counts as no body (GetArrayLength on another
    // object would be a JNI error).
    // A body larger than any archive the library accepts is not copied: it
    // counts as empty (the exchange reports it as undecipherable).
    if (jniIsInstanceOf(env, data.get(), "[B") &&
        static_cast<size_t>(jniArrayLength(env, static_cast<jarray>(data.get()))) <=
            kMaxArchiveBytes) {
      reply->body = fromByteArray(env, static_cast<jbyteArray>(data.get()));
    }
  }
  return reply;
}

void JniHostBridge::notifyEvent(const std::string& appKey, int32_t type, int32_t code,
                                const std::string& message) {
  HostCall call(gNotifyEvent);
  if (call.env == nullptr) return;
  JNIEnv* env = call.env;
  LocalRef<jstring> jkey(env, toJavaString(env, appKey));
  LocalRef<jstring> jmessage(env, toJavaString(env, message));
  jniCallStaticVoidMethodId(env, call.cls, call.method, jkey.get(), static_cast<jint>(type),
                            static_cast<jint>(code), jmessage.get());
}

void JniHostBridge::situationReply(const std::string& appKey, const std::string& reply) {
  HostCall call(gSituationReply);
  if (call.env == nullptr) return;
  JNIEnv* env = call.env;
  LocalRef<jstring> jkey(env, toJavaString(env, appKey));
  LocalRef<jstring> jreply(env, toJavaString(env, reply));
  jniCallStaticVoidMethodId(env, call.cls, call.method, jkey.get(), jreply.get());
}

// *out is written only on success; a number of 0 is thus told apart from a failed call by the
// return value.
bool JniHostBridge::hostNumber(int32_t* out) {
  HostCall call(gHostNumber);
  if (call.env == nullptr) return false;
  jint value = 0;
  if (!jniCallStaticIntMethodId(call.env, &value, call.cls, call.method)) return false;
  if (out != nullptr) *out = value;
  return true;
}

// The map is keyed by name alone, which works because each lookup uses the same host class and the
// same no-argument String signature. The key is a copy, so method need not outlive the call. The
// lock covers both search and insertion, as several threads may ask at once.
jmethodID JniHostBridge::getterId(JNIEnv* env, jclass cls, const char* method) {
  MutexLock lock(getterMutex_);
  auto it = getterIds_.find(method);
  if (it != getterIds_.end()) return it->second;
  jmethodID id = jniGetStaticMethodId(env, cls, method, "()Ljava/lang/String;");
  if (id != nullptr) getterIds_.emplace(method, id);
  return id;
}

// True with an empty *out means the getter returned ""; a null string, an exception or a missing
// method gives false and leaves *out alone.
bool JniHostBridge::hostString(const char* method, std::string* out) {
  if (method == nullptr) return false;
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  jclass cls = hostClass();
  if (env == nullptr || cls == nullptr) return false;
  jmethodID id = getterId(env, cls, method);
  if (id == nullptr) return false;
  LocalRef<jstring> text(env, static_cast<jstring>(jniCallStaticObjectMethodId(env, cls, id)));
  if (!text) return false;
  // The characters are read here rather than with toStdString, which returns "" for an unreadable
  // string and would hide that failure.
  ScopedUtfChars chars(env, text.get());
  if (chars.c_str() == nullptr) return false;
  if (out != nullptr) out->assign(chars.c_str(), chars.size());
  return true;
}

// True means that the host method returned without an exception; it says nothing about whether the
// value was kept.
bool JniHostBridge::mirrorPut(int mirror, const std::string& key, const std::string& value) {
  if (mirror < 0 || mirror > 2) return false;
  Mirror& m = gMirrors[mirror];
  HostCall call(m.put);
  if (call.env == nullptr) return false;
  JNIEnv* env = call.env;
  LocalRef<jstring> jkey(env, toJavaString(env, key));
  LocalRef<jstring> jvalue(env, toJavaString(env, value));
  if (!m.withFileArg) {
    return jniCallStaticVoidMethodId(env, call.cls, call.method, jkey.get(), jvalue.get());
  }
  LocalRef<jstring> jfile(env, newJavaString(env, kStoreFileArg));
  return jniCallStaticVoidMethodId(env, call.cls, call.method, jkey.get(), jvalue.get(),
                                   jfile.get());
}

// A null from Java, as for an exception, gives false and leaves *value untouched, while an empty
// string is a found value and gives true.
bool JniHostBridge::mirrorGet(int mirror, const std::string& key, std::string* value) {
  if (mirror < 0 || mirror > 2) return false;
  Mirror& m = gMirrors[mirror];
  HostCall call(m.get);
  if (call.env == nullptr) return false;
  JNIEnv* env = call.env;
  LocalRef<jstring> jkey(env, toJavaString(env, key));
  // Declared outside the branches so that the result outlives jfile, which is deleted at the end
  // of its own branch.
  LocalRef<jstring> result(env, nullptr);
  if (!m.withFileArg) {
    result.reset(
        static_cast<jstring>(jniCallStaticObjectMethodId(env, call.cls, call.method, jkey.get())));
  } else {
    LocalRef<jstring> jfile(env, newJavaString(env, kStoreFileArg));
    result.reset(static_cast<jstring>(
        jniCallStaticObjectMethodId(env, call.cls, call.method, jkey.get(), jfile.get())));
  }
  if (!result) return false;
  ScopedUtfChars chars(env, result.get());
  if (chars.c_str() == nullptr) return false;
  if (value != nullptr) value->assign(chars.c_str(), chars.size());
  return true;
}

// Follows the same pattern as mirrorPut: the number of arguments depends on withFileArg, and true
// means no exception was thrown.
bool JniHostBridge::mirrorRemove(int mirror, const std::string& key) {
  if (mirror < 0 || mirror > 2) return false;
  Mirror& m = gMirrors[mirror];
  HostCall call(m.remove);
  if (call.env == nullptr) return false;
  JNIEnv* env = call.env;
  LocalRef<jstring> jkey(env, toJavaString(env, key));
  if (!m.withFileArg) return jniCallStaticVoidMethodId(env, call.cls, call.method, jkey.get());
  LocalRef<jstring> jfile(env, newJavaString(env, kStoreFileArg));
  return jniCallStaticVoidMethodId(env, call.cls, call.method, jkey.get(), jfile.get());
}

// --- Questions of the injection checks (I5, I6) ------------------------------
//
// Every class, method and field they use is named in this block:
//   I5  the captured Context's getPackageManager() and the package manager's
//       getApplicationInfo(String, int), which throws NameNotFoundException
//       for a package it does not know (that exception is the answer "not
//       installed"; any other means the question failed);
//   I6  FindClass; Class.getDeclaredField, Field.setAccessible, Field.get of
//       a static field, then java.util.Map.size, java.util.Collection.size
//       or the array length; GetMethodID / GetStaticMethodID,
//       ToReflectedMethod and Method.getModifiers against Modifier.NATIVE;
//       Thread.currentThread().getStackTrace() and
//       StackTraceElement.getClassName().
// Each call opens its own JniEnvScope (the checks hold one outer scope for
// the whole pass), deletes the local references it makes and leaves no
// exception pending.

namespace {

// FindClass wants the binary name, in which a nested class is joined to its outer class by a
// dollar sign.
constexpr char kNameNotFound[] = "android/content/pm/PackageManager$NameNotFoundException";
constexpr jint kModifierNative = 0x100;

// Calls a void instance method with one boolean argument; false when it
// threw or is missing.
bool callVoidBoolean(JNIEnv* env, jobject obj, const char* name, jboolean value) {
  // obj must not be null, as GetObjectClass does not accept null; the caller tests the field
  // object first.
  LocalRef<jclass> cls(env, env->GetObjectClass(obj));
  if (!cls) return false;
  jmethodID method = env->GetMethodID(cls.get(), name, "(Z)V");
  if (jniClearException(env) || method == nullptr) return false;
  env->CallVoidMethod(obj, method, value);
  return !jniClearException(env);
}

// Entries of a map, collection or array; -1 for anything else.
int64_t entriesOf(JNIEnv* env, jobject value) {
  if (value == nullptr) return -1;
  // Map does not extend Collection, so both are tested; either one offers size() with the same
  // signature.
  if (jniIsInstanceOf(env, value, "java/util/Map") ||
      jniIsInstanceOf(env, value, "java/util/Collection")) {
    return jniCallIntMethod(env, -1, value, "size", "()I");
  }
  // For other values the class object itself is asked isArray(), a method found through the class
  // of that class object. An Object[5] gives 5, a String gives -1.
  LocalRef<jclass> cls(env, env->GetObjectClass(value));
  if (!cls) return -1;
  LocalRef<jclass> classClass(env, env->GetObjectClass(cls.get()));
  if (!classClass) return -1;
  jmethodID isArray = env->GetMethodID(classClass.get(), "isArray", "()Z");
  if (jniClearException(env) || isArray == nullptr) return -1;
  jboolean array = env->CallBooleanMethod(cls.get(), isArray);
  if (jniClearException(env) || !array) return -1;
  // The cast is valid only because isArray() returned true; the length can then be read for arrays
  // of objects and of primitives alike.
  return jniArrayLength(env, static_cast<jarray>(value));
}

}  // namespace

// The return value tells whether the question was answered, and *installed holds the answer.
// Callers must not read *installed after false, since it is left unwritten.
bool JniHostBridge::injectionPackageInstalled(const char* packageName, bool* installed) {
  if (packageName == nullptr) return false;
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  jobject context = appContext();
  if (env == nullptr || context == nullptr) return false;
  LocalRef<jobject> manager(env, jniCallObjectMethod(env, context, "getPackageManager",
                                                     "()Landroid/content/pm/PackageManager;"));
  if (!manager) return false;
  LocalRef<jclass> managerClass(env, env->GetObjectClass(manager.get()));
  if (!managerClass) return false;
  jmethodID getInfo = env->GetMethodID(managerClass.get(), "getApplicationInfo",
                                       "(Ljava/lang/String;I)Landroid/content/pm/ApplicationInfo;");
  if (jniClearException(env) || getInfo == nullptr) return false;
  LocalRef<jstring> name(env, newJavaString(env, packageName));
  if (!name) return false;
  // Called directly rather than through jniCallObjectMethod, which would clear the exception and
  // lose its type, and the type is what separates "not installed" from a failure.
  LocalRef<jobject> info(
      env, env->CallObjectMethod(manager.get(), getInfo, name.get(), static_cast<jint>(0)));
  LocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
  if (thrown) {
    // The exception has to be cleared before jniIsInstanceOf, because FindClass must not be called
    // with one pending. The local reference in thrown keeps the object usable afterwards.
    env->ExceptionClear();
    if (!jniIsInstanceOf(env, thrown.get(), kNameNotFound)) return false;
    if (installed != nullptr) *installed = false;
    return true;
  }
  if (installed != nullptr) *installed = static_cast<bool>(info);
  return true;
}

// An absent class is an answer, not a failure: the result is true with present false. Only a null
// class name or a missing environment gives false.
bool JniHostBridge::injectionProbeClass(const char* jniClass, const char* tableField,
                                        InjectionClassProbe* out) {
  if (jniClass == nullptr) return false;
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  if (env == nullptr) return false;
  InjectionClassProbe probe;
  LocalRef<jclass> cls(env, jniFindClass(env, jniClass));
  probe.present = static_cast<bool>(cls);
  // When the field cannot be found or opened, tableEntries keeps the value of a fresh probe; when
  // its value is null or not countable, it becomes -1.
  if (cls && tableField != nullptr) {
    LocalRef<jstring> name(env, newJavaString(env, tableField));
    LocalRef<jobject> field(
        env, name ? jniCallObjectMethod(env, cls.get(), "getDeclaredField",
                                        "(Ljava/lang/String;)Ljava/lang/reflect/Field;", name.get())
                  : nullptr);
    // Access has to be opened before get(), which otherwise throws for a private field. The null
    // receiver passed to get() suits static fields only; for an instance field get() throws, value
    // is null and the count is -1.
    if (field && callVoidBoolean(env, field.get(), "setAccessible", JNI_TRUE)) {
      LocalRef<jobject> value(env, jniCallObjectMethod(env, field.get(), "get",
                                                       "(Ljava/lang/Object;)Ljava/lang/Object;",
                                                       static_cast<jobject>(nullptr)));
      probe.tableEntries = entriesOf(env, value.get());
    }
  }
  if (out != nullptr) *out = probe;
  return true;
}

bool JniHostBridge::injectionMethodNative(const char* jniClass, const char* method,
                                          const char* signature, bool isStatic, bool* isNative) {
  if (jniClass == nullptr || method == nullptr || signature == nullptr) return false;
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  if (env == nullptr) return false;
  LocalRef<jclass> cls(env, jniFindClass(env, jniClass));
  if (!cls) return false;
  // Static and instance methods have separate lookups, so a wrong isStatic makes the lookup throw
  // and the question fail, even if a method of that name exists.
  jmethodID id = isStatic ? env->GetStaticMethodID(cls.get(), method, signature)
                          : env->GetMethodID(cls.get(), method, signature);
  if (jniClearException(env) || id == nullptr) return false;
  LocalRef<jobject> reflected(
      env, env->ToReflectedMethod(cls.get(), id, isStatic ? JNI_TRUE : JNI_FALSE));
  if (jniClearException(env) || !reflected) return false;
  // -1 cannot be a modifier word read from a real method.
  const jint modifiers = jniCallIntMethod(env, -1, reflected.get(), "getModifiers", "()I");
  if (modifiers == -1) return false;
  // A public native method has modifiers 0x101, and 0x101 & 0x100 is not zero, so it counts as
  // native; a public static one has 0x009, which gives 0.
  if (isNative != nullptr) *isNative = (modifiers & kModifierNative) != 0;
  return true;
}

// Frames come innermost first, so the cap of kMaxStackClassNames drops the outermost ones. Frames
// or names that cannot be read are skipped, and the list may be shorter than the stack.
bool JniHostBridge::injectionStackClassNames(std::vector<std::string>* names) {
  JniEnvScope scope;
  JNIEnv* env = scope.env();
  if (env == nullptr) return false;
  LocalRef<jobject> thread(env,
                           jniCallStaticObjectMethodByName(env, "java/lang/Thread", "currentThread",
                                                           "()Ljava/lang/Thread;"));
  if (!thread) return false;
  LocalRef<jobjectArray> frames(
      env, static_cast<jobjectArray>(jniCallObjectMethod(env, thread.get(), "getStackTrace",
                                                         "()[Ljava/lang/StackTraceElement;")));
  if (!frames) return false;
  jsize count = jniArrayLength(env, frames.get());
  if (count > static_cast<jsize>(kMaxStackClassNames))
    count = static_cast<jsize>(kMaxStackClassNames);
  std::vector<std::string> found;
  for (jsize i = 0; i < count; ++i) {
    // Both references are deleted at the end of each round, so a deep stack does not fill the
    // local reference table.
    LocalRef<jobject> frame(env, jniArrayElement(env, frames.get(), i));
    if (!frame) continue;
    LocalRef<jstring> name(env, static_cast<jstring>(jniCallObjectMethod(
                                    env, frame.get(), "getClassName", "()Ljava/lang/String;")));
    if (name) found.push_back(toStdString(env, name.get()));
  }
  // The finished list replaces whatever names held before; on the failing paths above names is not
  // touched.
  if (names != nullptr) names->swap(found);
  return true;
}

// The risk:: qualifier is essential in these three: without it the name would find the member
// itself and recurse without end.
std::string JniHostBridge::packageName() { return textOrEmpty(risk::packageName()); }
std::string JniHostBridge::apkPath() { return textOrEmpty(risk::apkPath()); }
std::string JniHostBridge::dataDir() { return textOrEmpty(risk::dataDir()); }

// The first call creates the bridge; initialisation of a function-local static is thread-safe, so
// racing first calls share one object and one getter cache.
JniHostBridge& jniHostBridge() {
  // Never destroyed: threads of the SDK may call it until the process ends.
  static JniHostBridge* bridge = new JniHostBridge();
  return *bridge;
}

}  // namespace risk
