// Conversions between Java values and native ones. Every function takes the
// JNI environment of the current thread first, clears any Java exception it
// causes and returns an empty result instead.
//
// Native texts are byte strings. Java strings become the modified UTF-8 that
// the VM reports; native texts become Java strings through the decoder of
// utf16_decode.h (standard or modified UTF-8, anything else as U+FFFD), so
// no byte sequence can upset the VM, and a text that came from Java goes back
// unchanged.
#ifndef RISK_JNI_CONVERSIONS_H_
#define RISK_JNI_CONVERSIONS_H_

#include <jni.h>

#include <cstddef>
#include <string>

#include "base/types.h"

namespace risk {

// The modified UTF-8 bytes of str; "" for null or when unreadable.
std::string toStdString(JNIEnv* env, jstring str);
// malloc'd NUL-terminated copy that the caller frees; null for a null string,
// when unreadable, or when memory runs out.
char* copyJavaString(JNIEnv* env, jstring str);
// New local string of a NUL-terminated text; null for null (or on failure).
jstring newJavaString(JNIEnv* env, const char* text);
// New local string of the bytes of text up to its first NUL; null on failure.
jstring toJavaString(JNIEnv* env, const std::string& text);
// New local byte array holding a copy of bytes[0..length); null on failure
// (also when length exceeds what a Java array can hold).
jbyteArray toByteArray(JNIEnv* env, const void* bytes, size_t length);
// All bytes of array, NUL bytes included; "" for null.
std::string fromByteArray(JNIEnv* env, jbyteArray array);
// Option pairs: elements 0/1 are the first (name, value), 2/3 the second, and
// so on. Null array -> empty map; a pair with a null element is skipped; the
// first pair of a name wins; an unpaired last element is not read. Element
// references are deleted right after use.
OptionMap pairsToOptions(JNIEnv* env, jobjectArray pairs);

}  // namespace risk

#endif  // RISK_JNI_CONVERSIONS_H_
