// com.qz.risktest.StderrTap: sends the process's standard error (where the
// library's log lines go off Android) to a file while a JVM test looks at
// what was logged. stop() puts the real standard error back and copies the
// captured text to it, so the output of the test process stays complete
// (the test wrapper scans it for JNI check warnings).
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex gTapMutex;
int gSavedStderr = -1;  // guarded by gTapMutex
int gTapFd = -1;        // guarded by gTapMutex

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_qz_risktest_StderrTap_start(JNIEnv* env, jclass, jstring path) {
  if (path == nullptr) return JNI_FALSE;
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) return JNI_FALSE;
  std::lock_guard<std::mutex> lock(gTapMutex);
  bool ok = false;
  if (gSavedStderr < 0) {
    std::fflush(stderr);
    gTapFd = open(chars, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (gTapFd >= 0) {
      gSavedStderr = dup(STDERR_FILENO);
      ok = gSavedStderr >= 0 && dup2(gTapFd, STDERR_FILENO) >= 0;
    }
  }
  env->ReleaseStringUTFChars(path, chars);
  return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_qz_risktest_StderrTap_stop(JNIEnv*, jclass) {
  std::lock_guard<std::mutex> lock(gTapMutex);
  if (gSavedStderr < 0) return;
  std::fflush(stderr);
  dup2(gSavedStderr, STDERR_FILENO);
  close(gSavedStderr);
  gSavedStderr = -1;
  char buffer[4096];
  lseek(gTapFd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(gTapFd, buffer, sizeof buffer)) > 0) {
    ssize_t off = 0;
    while (off < n) {
      const ssize_t w = write(STDERR_FILENO, buffer + off, static_cast<size_t>(n - off));
      if (w <= 0) break;
      off += w;
    }
  }
  close(gTapFd);
  gTapFd = -1;
}

}  // extern "C"
