// LocalRef and ScopedUtfChars against a recording JNI environment: which
// references get deleted, which characters get released, and when.
#include "jni/scoped_refs.h"

#include <gtest/gtest.h>
#include <jni.h>

#include <cstring>
#include <utility>
#include <vector>

namespace risk {
namespace {

// A JNI environment whose few functions that the holders use only record
// their calls; each function finds its record from the environment pointer
// it is given (the record is the environment).
struct RecordingEnv : JNIEnv {
  JNINativeInterface_ table;
  std::vector<jobject> deleted;
  std::vector<const char*> released;
  const char* chars = nullptr;  // what GetStringUTFChars answers
  bool throwOnChars = false;    // GetStringUTFChars leaves an exception pending
  bool pending = false;

  RecordingEnv() {
    std::memset(&table, 0, sizeof table);
    table.DeleteLocalRef = [](JNIEnv* e, jobject ref) { self(e)->deleted.push_back(ref); };
    table.ExceptionCheck = [](JNIEnv* e) -> jboolean {
      return self(e)->pending ? JNI_TRUE : JNI_FALSE;
    };
    table.ExceptionClear = [](JNIEnv* e) { self(e)->pending = false; };
    table.GetStringUTFChars = [](JNIEnv* e, jstring, jboolean*) -> const char* {
      if (self(e)->throwOnChars) self(e)->pending = true;
      return self(e)->chars;
    };
    table.ReleaseStringUTFChars = [](JNIEnv* e, jstring, const char* chars) {
      self(e)->released.push_back(chars);
    };
    functions = &table;
  }
  RecordingEnv(const RecordingEnv&) = delete;
  RecordingEnv& operator=(const RecordingEnv&) = delete;

  static RecordingEnv* self(JNIEnv* e) { return static_cast<RecordingEnv*>(e); }
};

class ScopedRefsTest : public ::testing::Test {
 protected:
  // Distinct addresses that stand for local references.
  jobject ref(int i) { return reinterpret_cast<jobject>(&slots_[i]); }
  jstring str(int i) { return reinterpret_cast<jstring>(&slots_[i]); }

  RecordingEnv vm_;
  JNIEnv* env_ = &vm_;

 private:
  char slots_[3] = {};
};

TEST_F(ScopedRefsTest, LocalRefDeletesWhatItHoldsOnceAtTheEnd) {
  {
    LocalRef<jobject> held(env_, ref(0));
    LocalRef<jobject> none(env_, nullptr);
    EXPECT_TRUE(held);
    EXPECT_FALSE(none);
    EXPECT_TRUE(vm_.deleted.empty());
  }
  EXPECT_EQ(vm_.deleted, std::vector<jobject>{ref(0)});
}

TEST_F(ScopedRefsTest, ResetDeletesTheOldReferenceButKeepsTheSameOne) {
  {
    LocalRef<jobject> held(env_, ref(0));
    held.reset(ref(0));  // the reference it holds: kept alive and held
    EXPECT_TRUE(vm_.deleted.empty());
    EXPECT_EQ(held.get(), ref(0));
    held.reset(ref(1));
    EXPECT_EQ(vm_.deleted, std::vector<jobject>{ref(0)});
    EXPECT_EQ(held.get(), ref(1));
    held.reset();
    EXPECT_EQ(vm_.deleted, (std::vector<jobject>{ref(0), ref(1)}));
    EXPECT_FALSE(held);
  }
  EXPECT_EQ(vm_.deleted.size(), 2u) << "nothing left to delete at the end";
}

TEST_F(ScopedRefsTest, ReleaseAndMoveHandTheReferenceOver) {
  jobject kept = nullptr;
  {
    LocalRef<jobject> first(env_, ref(0));
    kept = first.release();
    EXPECT_FALSE(first);
    LocalRef<jobject> source(env_, ref(1));
    LocalRef<jobject> target(std::move(source));
    EXPECT_EQ(target.get(), ref(1));
  }
  EXPECT_EQ(kept, ref(0));
  EXPECT_EQ(vm_.deleted, std::vector<jobject>{ref(1)})
      << "released: the caller's; moved: deleted once";
}

TEST_F(ScopedRefsTest, UtfCharsOfANullStringAskNothing) {
  vm_.chars = "unused";
  {
    ScopedUtfChars chars(env_, nullptr);
    EXPECT_EQ(chars.c_str(), nullptr);
    EXPECT_EQ(chars.size(), 0u);
  }
  EXPECT_TRUE(vm_.released.empty());
}

TEST_F(ScopedRefsTest, UtfCharsAreReleasedOnceAtTheEnd) {
  const char text[] = "caf\xc3\xa9";
  vm_.chars = text;
  {
    ScopedUtfChars chars(env_, str(0));
    EXPECT_EQ(chars.c_str(), text);
    EXPECT_EQ(chars.size(), 5u);
    EXPECT_TRUE(vm_.released.empty());
  }
  EXPECT_EQ(vm_.released, std::vector<const char*>{text});
}

TEST_F(ScopedRefsTest, UtfCharsWithAPendingExceptionAreGivenBackAtOnce) {
  struct Row {
    const char* answer;  // what the VM hands out together with the exception
    size_t releases;
  };
  const char text[] = "partial";
  for (const Row& row : {Row{nullptr, 0}, Row{text, 1}}) {
    RecordingEnv vm;
    vm.chars = row.answer;
    vm.throwOnChars = true;
    {
      ScopedUtfChars chars(&vm, str(0));
      EXPECT_EQ(chars.c_str(), nullptr);
      EXPECT_EQ(chars.size(), 0u);
      EXPECT_FALSE(vm.pending) << "the exception is cleared";
      EXPECT_EQ(vm.released.size(), row.releases);
    }
    EXPECT_EQ(vm.released.size(), row.releases) << "nothing more at the end";
  }
}

}  // namespace
}  // namespace risk
