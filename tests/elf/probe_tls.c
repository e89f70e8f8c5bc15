/* A probe with a thread-local variable: the ELF check must refuse it, since
 * Android's loader handles TLS relocations only from API level 29 on. */
static __thread int perThread;

__attribute__((visibility("default"))) int JNI_OnLoad(void* vm, void* reserved) {
  (void)vm;
  (void)reserved;
  return 0x00010006 + perThread++;
}
