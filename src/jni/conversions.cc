#include "jni/conversions.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "jni/jni_calls.h"
#include "jni/scoped_refs.h"
#include "jni/utf16_decode.h"

namespace risk {

namespace {

// bytes[size] must be readable and NUL (both callers pass the data of a
// NUL-terminated text). A text of ASCII bytes alone up to its first NUL is
// modified UTF-8 as it stands: NewStringUTF takes it without a UTF-16 copy.
jstring stringFromBytes(JNIEnv* env, const char* bytes, size_t size) {
  if (bytes != nullptr) {
    size_t n = 0;
    while (n<size&& static_cast<signed char>(bytes[n])> 0) ++n;
    if (n == size || bytes[n] == '\0') {
      // Only a failed allocation (null, exception pending) can go wrong.
      jstring str = env->NewStringUTF(bytes);
      if (str == nullptr) jniClearException(env);
      return str;
    }
  }
  const std::u16string units = decodeToUtf16(bytes, size);
  if (units.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  static_assert(sizeof(char16_t) == sizeof(jchar), "UTF-16 units are jchars");
  jstring str = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                               static_cast<jsize>(units.size()));
  if (jniClearException(env)) return nullptr;
  return str;
}

// Short texts (application keys, option names) are read as UTF-16 units
// into a stack buffer and written as modified UTF-8 here, exactly as the
// JVM writes it (each unit on its own: U+0000 as C0 80, a surrogate half as
// three bytes), without a JVM buffer to allocate and release.
constexpr jsize kShortTextUnits = 64;

// Writes count units into out (room for 3 bytes a unit); returns the length.
size_t modifiedUtf8(const jchar* units, jsize count, char* out) {
  size_t n = 0;
  for (jsize i = 0; i < count; ++i) {
    const unsigned u = units[i];
    if (u != 0 && u < 0x80) {
      out[n++] = static_cast<char>(u);
    } else if (u < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (u >> 6));
      out[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xE0 | (u >> 12));
      out[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return n;
}

}  // namespace

std::string toStdString(JNIEnv* env, jstring str) {
  if (str == nullptr) return std::string();
  const jsize units = env->GetStringLength(str);
  if (units >= 0 && units <= kShortTextUnits) {
    // The region is the whole string: GetStringRegion cannot throw here.
    jchar buffer[kShortTextUnits];
    env->GetStringRegion(str, 0, units, buffer);
    char bytes[3 * kShortTextUnits];
    return std::string(bytes, modifiedUtf8(buffer, units, bytes));
  }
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
