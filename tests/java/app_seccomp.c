/* Runs a program under a seccomp filter shaped like the app filter of
 * Android 8.0 and 9: the calls that filter does not allow and that a
 * library might try (membarrier, memfd_create, mlock2) raise SIGSYS
 * (SECCOMP_RET_TRAP, as Android's filter does); every other call is
 * allowed. The filter covers both i386 and x86_64 processes, so the 32-bit
 * JVM started by a 64-bit wrapper (or the reverse) is held to it as well.
 *
 *   risk_app_seccomp PROGRAM [ARGS...]
 *
 * Exits 2 when the filter cannot be installed or the program not started. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#define ARCH_OFFSET offsetof(struct seccomp_data, arch)
#define NR_OFFSET offsetof(struct seccomp_data, nr)
#define LOAD(offset) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (offset))
#define TRAP_IF(nr) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), \
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP)
#define RETURN(what) BPF_STMT(BPF_RET | BPF_K, (what))

/* The calls' numbers per architecture (the kernel's tables). */
enum {
  kX86_64Membarrier = 324, kX86_64MemfdCreate = 319, kX86_64Mlock2 = 325,
  kI386Membarrier = 375, kI386MemfdCreate = 356, kI386Mlock2 = 376,
};

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: risk_app_seccomp PROGRAM [ARGS...]\n");
    return 2;
  }
  struct sock_filter code[] = {
      LOAD(ARCH_OFFSET),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
      LOAD(NR_OFFSET),
      TRAP_IF(kX86_64Membarrier),
      TRAP_IF(kX86_64MemfdCreate),
      TRAP_IF(kX86_64Mlock2),
      RETURN(SECCOMP_RET_ALLOW),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 8),
      LOAD(NR_OFFSET),
      TRAP_IF(kI386Membarrier),
      TRAP_IF(kI386MemfdCreate),
      TRAP_IF(kI386Mlock2),
      RETURN(SECCOMP_RET_ALLOW),
      RETURN(SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    fprintf(stderr, "risk_app_seccomp: PR_SET_NO_NEW_PRIVS: %s\n", strerror(errno));
    return 2;
  }
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
    fprintf(stderr, "risk_app_seccomp: PR_SET_SECCOMP: %s\n", strerror(errno));
    return 2;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "risk_app_seccomp: %s: %s\n", argv[1], strerror(errno));
  return 2;
}
