#include "jni/scoped_refs.h"

#include <cstring>

namespace risk {

ScopedUtfChars::ScopedUtfChars(JNIEnv* env, jstring str) : env_(env), str_(str) {
  if (str == nullptr) return;
  chars_ = env->GetStringUTFChars(str, nullptr);
  if (jniClearException(env)) {
    // The VM reports failure with null; characters returned together with a
    // pending exception would not be used either.
    if (chars_ != nullptr) env->ReleaseStringUTFChars(str, chars_);
    chars_ = nullptr;
  }
  if (chars_ != nullptr) size_ = std::strlen(chars_);
}

ScopedUtfChars::~ScopedUtfChars() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(str_, chars_);
}

}  // namespace risk
