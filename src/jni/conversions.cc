#include "jni/conversions.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "jni/jni_calls.h"
#include "jni/scoped_refs.h"
#include "jni/utf16_decode.h"

namespace risk {

namespace {

jstring stringFromBytes(JNIEnv* env, const char* bytes, size_t size) {
  const std::u16string units = decodeToUtf16(bytes, size);
  if (units.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  static_assert(sizeof(char16_t) == sizeof(jchar), "UTF-16 units are jchars");
  jstring str = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                               static_cast<jsize>(units.size()));
  if (jniClearException(env)) return nullptr;
  return str;
}

}  // namespace

std::string toStdString(JNIEnv* env, jstring str) {
  ScopedUtfChars chars(env, str);
  if (chars.c_str() == nullptr) return std::string();
  return std::string(chars.c_str(), chars.size());
}

char* copyJavaString(JNIEnv* env, jstring str) {
  ScopedUtfChars chars(env, str);
  if (chars.c_str() == nullptr) return nullptr;
  char* copy = static_cast<char*>(std::malloc(chars.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, chars.c_str(), chars.size() + 1);
  return copy;
}

jstring newJavaString(JNIEnv* env, const char* text) {
  if (text == nullptr) return nullptr;
  return stringFromBytes(env, text, std::strlen(text));
}

jstring toJavaString(JNIEnv* env, const std::string& text) {
  return stringFromBytes(env, text.data(), text.size());
}

jbyteArray toByteArray(JNIEnv* env, const void* bytes, size_t length) {
  if (length > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  if (bytes == nullptr && length != 0) return nullptr;
  const jsize size = static_cast<jsize>(length);
  jbyteArray array = env->NewByteArray(size);
  if (jniClearException(env) || array == nullptr) return nullptr;
  if (size > 0) {
    env->SetByteArrayRegion(array, 0, size, static_cast<const jbyte*>(bytes));
    if (jniClearException(env)) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
  }
  return array;
}

std::string fromByteArray(JNIEnv* env, jbyteArray array) {
  const jsize size = jniArrayLength(env, array);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  env->GetByteArrayRegion(array, 0, size, reinterpret_cast<jbyte*>(&bytes[0]));
  if (jniClearException(env)) return std::string();
  return bytes;
}

OptionMap pairsToOptions(JNIEnv* env, jobjectArray pairs) {
  OptionMap options;
  const jsize n = jniArrayLength(env, pairs);
  for (jsize i = 0; i + 1 < n; i += 2) {
    LocalRef<jobject> name(env, jniArrayElement(env, pairs, i));
    LocalRef<jobject> value(env, jniArrayElement(env, pairs, i + 1));
    if (!name || !value) continue;
    ScopedUtfChars nameChars(env, static_cast<jstring>(name.get()));
    ScopedUtfChars valueChars(env, static_cast<jstring>(value.get()));
    if (nameChars.c_str() == nullptr || valueChars.c_str() == nullptr) continue;
    options.emplace(std::string(nameChars.c_str(), nameChars.size()),
                    std::string(valueChars.c_str(), valueChars.size()));
  }
  return options;
}

}  // namespace risk
