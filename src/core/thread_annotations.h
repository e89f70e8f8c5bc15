// Clang thread-safety annotations; empty on other compilers.
#ifndef RISK_CORE_THREAD_ANNOTATIONS_H_
#define RISK_CORE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define RISK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RISK_THREAD_ANNOTATION(x)
#endif

#define RISK_GUARDED_BY(x) RISK_THREAD_ANNOTATION(guarded_by(x))
#define RISK_PT_GUARDED_BY(x) RISK_THREAD_ANNOTATION(pt_guarded_by(x))
#define RISK_REQUIRES(...) RISK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define RISK_EXCLUDES(...) RISK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#endif  // RISK_CORE_THREAD_ANNOTATIONS_H_
