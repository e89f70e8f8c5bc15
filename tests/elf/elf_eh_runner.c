/* Loads the exception probe and runs it: exit status 0 when it passed. */
#include <dlfcn.h>
#include <stdio.h>

/* Loads the shared object named by its only argument, calls its JNI_OnLoad with null pointers and
   exits with 0 on success, 1 when loading, lookup or the probe fails, 2 on wrong usage. */
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* probe = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (probe == NULL) {
    fprintf(stderr, "FAIL: %s\n", dlerror());
    return 1;
  }
  int (*run)(void*, void*) = (int (*)(void*, void*))dlsym(probe, "JNI_OnLoad");
  if (run == NULL) {
    fprintf(stderr, "FAIL: no JNI_OnLoad\n");
    return 1;
  }
  int result = run(NULL, NULL);
  if (result != 0) fprintf(stderr, "FAIL: the exception probe returned %d\n", result);
  else printf("ok: exceptions on 16 threads without thread-local storage\n");
  return result == 0 ? 0 : 1;
}
