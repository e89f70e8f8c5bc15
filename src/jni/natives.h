// The seventeen native methods of the host class, in registration order.
// Each body converts its Java arguments, calls one operation of the core and
// converts the result back; none throws a Java or C++ exception out of the
// call, and a handle of 0 ("no SDK") gives the method's empty result: null
// or "" for strings, false, nothing, 0.
#ifndef RISK_JNI_NATIVES_H_
#define RISK_JNI_NATIVES_H_

#include <jni.h>

#include <cstddef>

namespace risk {

constexpr size_t kNativeMethodCount = 17;

// The registration records, in table order.
const JNINativeMethod* nativeMethods();

}  // namespace risk

#endif  // RISK_JNI_NATIVES_H_
