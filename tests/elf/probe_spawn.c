/* Calls posix_spawnp through a strong reference, as the library once did:
 * the API-level check must refuse it (bionic has it only from 28 on). */
#include <spawn.h>
#include <sys/types.h>

extern char** environ;

__attribute__((visibility("default"))) int JNI_OnLoad(void* vm, void* reserved) {
  (void)vm;
  (void)reserved;
  pid_t pid;
  char* argv[] = {"true", 0};
  return posix_spawnp(&pid, argv[0], 0, 0, argv, environ);
}
