/* The NDK release this build stands in for, which libc++'s headers read
 * (__support/android/locale_bionic.h): a release after 16, whose bionic
 * headers bring the locale-taking functions themselves. An NDK build uses
 * the NDK's own header instead. */
#ifndef RISK_ANDROID_NDK_VERSION_H_
#define RISK_ANDROID_NDK_VERSION_H_
#define __NDK_MAJOR__ 26
#define __NDK_MINOR__ 0
#define __NDK_BETA__ 0
#define __NDK_BUILD__ 0
#define __NDK_CANARY__ 0
#endif
