// The rule tables of the injection and hooking checks, one reason per row.
#include "checks/injection_rules.h"

#include <cstring>

namespace risk {
namespace injection {
namespace {

using M = NameMatch;

// I2: file names of loaded libraries.
constexpr NameRule kLibraryNames[] = {
    {M::kBaseNameContains, "frida-agent", kCodeInstrumentationAgent,
     "the instrumentation toolkit's agent, which its injector loads into a running process"},
    {M::kBaseNameContains, "frida-gadget", kCodeEmbeddedInstrumentation,
     "the instrumentation toolkit's library for repackaging into an application"},
    {M::kBaseNameContains, "libsubstrate", kCodeInlineHookLibrary,
     "the substrate inline-hook framework and its runtime parts"},
    {M::kBaseNameContains, "libdobby", kCodeInlineHookLibrary,
     "an inline-hook engine that hooking modules bundle"},
    {M::kBaseNameContains, "libshadowhook", kCodeInlineHookLibrary,
     "an inline-hook engine for apps and modules"},
    {M::kBaseNameContains, "libwhale", kCodeInlineHookLibrary,
     "a cross-runtime inline and method hook engine"},
    {M::kBaseNameContains, "libxhook", kCodePltHook,
     "a PLT hook kit: rewrites other libraries' GOT entries"},
    {M::kBaseNameContains, "libbytehook", kCodePltHook,
     "a PLT hook kit: rewrites other libraries' GOT entries"},
    {M::kBaseNameContains, "libriru", kCodeInjectedModule,
     "the zygote-injection loader and the modules it loads"},
    {M::kBaseNameContains, "libzygisk", kCodeInjectedModule,
     "the root manager's zygote-injection layer"},
    {M::kBaseNameContains, "liblspd", kCodeInjectedModule,
     "the native part of a Java-hook framework injected into zygote"},
    {M::kBaseNameContains, "libxposed_art", kCodeInjectedModule,
     "the classic Java-hook framework's runtime patch"},
    {M::kBaseNameContains, "libsandhook", kCodeInjectedModule,
     "an ART method-hook engine that module frameworks load"},
    {M::kBaseNameContains, "vcam", kCodeCameraModule,
     "virtual-camera modules name their libraries after it"},
    {M::kBaseNameContains, "virtualcam", kCodeCameraModule, "a virtual-camera module's library"},
    {M::kBaseNameContains, "fakecam", kCodeCameraHook,
     "a library that replaces the camera feed with a file"},
    {M::kBaseNameContains, "camerahook", kCodeCameraHook,
     "a library that hooks the camera API to replace frames"},
};

// I2: camera HAL libraries, reported only outside the system's directories.
constexpr NameRule kCameraHalNames[] = {
    {M::kBaseNamePrefix, "camera.", kCodeCameraHalReplaced,
     "camera HAL modules are named camera.<board>.so and live in the system's HAL directories"},
    {M::kBaseNameContains, "android.hardware.camera.provider", kCodeCameraHalReplaced,
     "the camera provider service's libraries come with the system image only"},
};

// I2: exported symbols.
constexpr SymbolRule kLibrarySymbols[] = {
    {"frida_agent_main", kCodeInstrumentationAgent,
     "the entry point the injector calls in the instrumentation agent"},
    {"gum_init_embedded", kCodeEmbeddedInstrumentation,
     "initialiser of the instrumentation engine embedded in a library"},
    {"gum_interceptor_attach", kCodeEmbeddedInstrumentation,
     "the instrumentation engine's function interceptor"},
    {"MSHookFunction", kCodeInlineHookLibrary, "the substrate framework's inline-hook call"},
    {"MSFindSymbol", kCodeInlineHookLibrary, "the substrate framework's symbol resolver"},
    {"DobbyHook", kCodeInlineHookLibrary, "an inline-hook engine's hook call"},
    {"DobbyInstrument", kCodeInlineHookLibrary, "an inline-hook engine's instrumentation call"},
    {"shadowhook_init", kCodeInlineHookLibrary, "an inline-hook engine's initialiser"},
    {"xhook_register", kCodePltHook, "a PLT hook kit's registration call"},
    {"bytehook_init", kCodePltHook, "a PLT hook kit's initialiser"},
    {"zygisk_module_entry", kCodeInjectedModule,
     "the entry point every zygote-injection module exports"},
};

// I1 and I3: where only injected code comes from.
constexpr NameRule kAgentLocations[] = {
    {M::kPathPrefix, "/data/local/", kCodeInjectedModule,
     "the shell's writable area (/data/local/tmp): injectors push their payloads there"},
    {M::kPathPrefix, "/data/adb/", kCodeInjectedModule,
     "the root manager's store: zygote-injection modules are loaded from it"},
    {M::kPathPrefix, "/sbin/.magisk/", kCodeInjectedModule,
     "a root manager's runtime directory on older systems"},
    {M::kPathPrefix, "/debug_ramdisk/", kCodeInjectedModule,
     "a root manager's runtime directory on newer systems"},
    {M::kPathPrefix, "/sdcard/", kCodeInjectedModule, "shared storage, writable by any app"},
    {M::kPathPrefix, "/storage/", kCodeInjectedModule, "shared storage, writable by any app"},
    {M::kPathPrefix, "/mnt/sdcard/", kCodeInjectedModule, "shared storage, writable by any app"},
    {M::kPathPrefix, "/mnt/media_rw/", kCodeInjectedModule, "removable storage"},
    {M::kPathPrefix, "/tmp/", kCodeInjectedModule, "a scratch directory every user may write"},
    {M::kPathPrefix, "/var/tmp/", kCodeInjectedModule, "a scratch directory every user may write"},
    {M::kPathPrefix, "/dev/shm/", kCodeInjectedModule,
     "shared memory files, writable by every user"},
    {M::kPathPrefix, "/proc/", kCodeInjectedModule,
     "a library reached through a descriptor, without a file of its own"},
    {M::kPathPrefix, "/memfd:", kCodeInjectedModule,
     "a memory file: code that never had a file on disk"},
};

// I3: files seen in the memory maps.
constexpr NameRule kMappedFiles[] = {
    {M::kBaseNameContains, "frida-agent", kCodeInstrumentationAgent,
     "the instrumentation toolkit's injected agent"},
    {M::kBaseNameContains, "frida-gadget", kCodeInstrumentationToolkit,
     "the instrumentation toolkit repackaged into the application"},
    {M::kPathContains, "re.frida.server", kCodeInstrumentationServer,
     "the instrumentation server's working directory"},
    {M::kBaseNameContains, "frida-helper", kCodeInstrumentationServer,
     "the instrumentation server's helper process image"},
    {M::kBaseNameContains, "frida-server", kCodeInstrumentationServer,
     "the instrumentation server's own binary"},
    {M::kBaseNameContains, "linjector", kCodeInstrumentationServer,
     "the instrumentation toolkit's process injector"},
    {M::kBaseNameContains, "frida-gum", kCodeScriptHookEngine,
     "the instrumentation engine with its script runtime"},
    {M::kBaseNameContains, "autojs", kCodeScriptHookEngine,
     "a script engine that drives and hooks other apps"},
    {M::kBaseNameIs, "XposedBridge.jar", kCodeJavaHookBridge,
     "the Java-hook framework's bridge classes"},
    {M::kBaseNameIs, "edxp.jar", kCodeJavaHookBridge, "a Java-hook framework's bridge classes"},
    {M::kBaseNameContains, "libxposed_art", kCodeJavaHookRuntime,
     "the Java-hook framework's patched runtime"},
    {M::kBaseNameContains, "libsandhook", kCodeJavaHookRuntime, "an ART method-hook engine"},
    {M::kBaseNameContains, "libepic", kCodeJavaHookRuntime, "an ART method-hook engine"},
    {M::kBaseNameContains, "libsubstrate", kCodeHookFrameworkLibrary,
     "the substrate hooking framework"},
    {M::kBaseNameContains, "libadbi", kCodeNativeHookKit, "a dynamic binary-instrumentation kit"},
    {M::kBaseNameContains, "libhijack", kCodeNativeHookKit, "a process-hijacking kit"},
    {M::kBaseNameContains, "libxhook", kCodePltHook, "a PLT hook kit"},
    {M::kBaseNameContains, "libbytehook", kCodePltHook, "a PLT hook kit"},
    {M::kBaseNameContains, "libdobby", kCodeInlineHookLibrary, "an inline-hook engine"},
    {M::kBaseNameContains, "libshadowhook", kCodeInlineHookLibrary, "an inline-hook engine"},
    {M::kBaseNameContains, "libriru", kCodeInjectedModule,
     "the zygote-injection loader and its modules"},
    {M::kBaseNameContains, "libzygisk", kCodeInjectedModule,
     "the root manager's zygote-injection layer"},
    {M::kBaseNameContains, "liblspd", kCodeInjectedModule, "a Java-hook framework's native part"},
    {M::kPathContains, "/zygisk/", kCodeInjectedModule,
     "zygote-injection modules keep their libraries there"},
    {M::kPathContains, "catch_.me_.if_.you_.can_", kCodeMemoryEditor,
     "a memory editor's working directory"},
    {M::kPathContains, "gameguardian", kCodeMemoryEditor, "a memory editor"},
    {M::kBaseNameContains, "speedhack", kCodeSpeedModifier,
     "a library that rescales the process's clocks"},
};

// I3: names that hook engines give their anonymous memory.
// The plain word "trampoline" is no row: the Dart VM names its FFI callback
// pages so ("FfiCallbackMetadata::TrampolinePage") in every Flutter app that
// made a callback, and a runtime's own trampolines are no hook.
constexpr NameRule kAnonymousNames[] = {
    {M::kPathContains, "shadowhook", kCodeTrampolineMemory,
     "an inline-hook engine's islands and trampolines"},
    {M::kPathContains, "dobby", kCodeTrampolineMemory, "an inline-hook engine's trampolines"},
    {M::kPathContains, "frida", kCodeInstrumentationAgent,
     "the instrumentation agent's code and heap"},
};

// I3: the runtimes' own generated code. A region of these names that
// begins with an ELF header is no code cache but a library loaded under
// the name, and is reported.
constexpr NameRule kRuntimeCodeAreas[] = {
    {M::kPathContains, "jit-cache", 0, "the Android runtime's JIT code cache (memory file)"},
    {M::kPathContains, "jit-zygote-cache", 0, "the Android runtime's shared JIT code cache"},
    {M::kPathContains, "jit-code-cache", 0, "the Android runtime's JIT code cache (older systems)"},
};

// Path prefixes that inSystemLocation looks for. The code is 0 in these rows because a match
// answers a yes-or-no question and raises no finding by itself. Each prefix ends in a slash, so a
// directory that merely begins alike does not pass: "/system_ext/lib64/x.so" fails the "/system/"
// row at '_' against '/' and needs its own row. Keep the closing slash when adding one, or
// neighbours such as "/libfoo/" would count as "/lib".
constexpr NameRule kSystemLocations[] = {
    {M::kPathPrefix, "/system/", 0, "system partition"},
    {M::kPathPrefix, "/apex/", 0, "updatable system modules"},
    {M::kPathPrefix, "/vendor/", 0, "vendor partition"},
    {M::kPathPrefix, "/product/", 0, "product partition"},
    {M::kPathPrefix, "/odm/", 0, "device-maker partition"},
    {M::kPathPrefix, "/system_ext/", 0, "system extension partition"},
    {M::kPathPrefix, "/lib/", 0, "the host system's libraries"},
    {M::kPathPrefix, "/lib32/", 0, "the host system's libraries"},
    {M::kPathPrefix, "/lib64/", 0, "the host system's libraries"},
    {M::kPathPrefix, "/libx32/", 0, "the host system's libraries"},
    {M::kPathPrefix, "/usr/lib/", 0, "the host system's libraries (the Java runtime included)"},
    {M::kPathPrefix, "/usr/lib32/", 0, "the host system's libraries"},
    {M::kPathPrefix, "/usr/lib64/", 0, "the host system's libraries"},
    {M::kPathPrefix, "/usr/libx32/", 0, "the host system's libraries"},
};

// I4: the libraries, by the names they have on each system.
constexpr char kLibc[] = "libc.so|libc.so.6";
// The loading and lookup functions have rows under both kLibc and kLibdl, because bionic exports
// them from libdl while newer glibc has dlopen and dlsym in the C library itself. Dropping one set
// as a duplicate would leave those entries uncovered on one of the two systems.
constexpr char kLibdl[] = "libdl.so|libdl.so.2";
// Android's dynamic loader: linker in 32-bit processes, linker64 in 64-bit ones. Bionic's libdl
// functions are thin wrappers that go on to the __loader_ functions, so a patch placed there
// leaves the bytes of the libdl entries intact. That is why these rows exist beside the kLibdl
// ones.
constexpr char kLinker[] = "linker|linker64";
// Two of the rows for this library are mangled C++ names, which spell out the parameter types: the
// Invoke row stands for (Thread*, unsigned int*, unsigned int, JValue*, const char*). A runtime
// whose function takes other parameters has another symbol, so such a row fits just the runtimes
// with exactly this signature.
constexpr char kArt[] = "libart.so";
// The JVM_ functions of this library have C linkage, so their rows carry plain names that do not
// change with the parameter types, unlike the mangled ART ones.
constexpr char kJvm[] = "libjvm.so";

// I4: entry points whose first bytes must be those of the library file.
// Families: the C library (and, where it is separate, the loader's libdl)
// 52, the dynamic loader 53, the Java runtimes 54.
constexpr EntryRule kEntries[] = {
    {kLibc, "open", kCodeLibcEntryHook, "file access: hooked to hide root and framework files"},
    {kLibc, "openat", kCodeLibcEntryHook, "file access: hooked to hide root and framework files"},
    {kLibc, "__open_2", kCodeLibcEntryHook, "fortified open: hooked with open"},
    {kLibc, "__openat_2", kCodeLibcEntryHook, "fortified openat: hooked with openat"},
    {kLibc, "fopen", kCodeLibcEntryHook, "stream open: hooked to hide /proc and framework files"},
    {kLibc, "access", kCodeLibcEntryHook, "existence test: hooked to hide su and module files"},
    {kLibc, "faccessat", kCodeLibcEntryHook, "existence test: hooked to hide su and module files"},
    {kLibc, "stat", kCodeLibcEntryHook, "file status: hooked to hide root files"},
    {kLibc, "lstat", kCodeLibcEntryHook, "file status: hooked to hide root files"},
    {kLibc, "fstatat", kCodeLibcEntryHook, "file status: hooked to hide root files"},
    {kLibc, "readlink", kCodeLibcEntryHook,
     "link reading: hooked to disguise descriptors of injected files"},
    {kLibc, "readlinkat", kCodeLibcEntryHook,
     "link reading: hooked to disguise descriptors of injected files"},
    {kLibc, "ptrace", kCodeLibcEntryHook, "tracing: hooked to defeat anti-debugging"},
    {kLibc, "kill", kCodeLibcEntryHook, "signals: hooked to stop a process from ending itself"},
    {kLibc, "tgkill", kCodeLibcEntryHook, "signals: hooked to stop a process from ending itself"},
    {kLibc, "execve", kCodeLibcEntryHook, "program start: hooked to hide su from shell probes"},
    {kLibc, "fork", kCodeLibcEntryHook, "process creation: hooked to follow or block child checks"},
    {kLibc, "mmap", kCodeLibcEntryHook, "mapping: hooked to watch or fake loaded code"},
    {kLibc, "mprotect", kCodeLibcEntryHook, "protection changes: hooked to watch code patching"},
    {kLibc, "connect", kCodeLibcEntryHook, "sockets: hooked to redirect or watch traffic"},
    {kLibc, "pthread_create", kCodeLibcEntryHook,
     "thread creation: hooked to watch or suppress check threads"},
    {kLibc, "syscall", kCodeLibcEntryHook,
     "the generic system-call gate: hooked to fake raw calls"},
    {kLibc, "fgets", kCodeLibcEntryHook, "line reading: hooked to filter /proc/self/maps"},
    {kLibc, "strstr", kCodeLibcEntryHook, "substring search: hooked to blind name checks"},
    {kLibc, "__system_property_get", kCodeLibcEntryHook,
     "system properties: hooked to fake device identity"},
    {kLibc, "__system_property_read", kCodeLibcEntryHook,
     "system properties: hooked to fake device identity"},
    {kLibc, "__system_property_find", kCodeLibcEntryHook,
     "system properties: hooked to hide properties"},
    {kLibc, "dl_iterate_phdr", kCodeLibcEntryHook,
     "the loaded-library list: hooked to hide injected libraries"},
    {kLibc, "dlopen", kCodeLibcEntryHook, "library loading (C library of the host system)"},
    {kLibc, "dlsym", kCodeLibcEntryHook, "symbol lookup: hooked to hand out replacements"},
    {kLibc, "dladdr", kCodeLibcEntryHook, "address lookup: hooked to hide where code lives"},
    {kLibdl, "dlopen", kCodeLibcEntryHook, "library loading: hooked to watch or refuse loads"},
    {kLibdl, "android_dlopen_ext", kCodeLibcEntryHook,
     "the runtime's library loading: hooked to watch loads"},
    {kLibdl, "dlsym", kCodeLibcEntryHook, "symbol lookup: hooked to hand out replacements"},
    {kLibdl, "dladdr", kCodeLibcEntryHook, "address lookup: hooked to hide where code lives"},
    {kLibdl, "dl_iterate_phdr", kCodeLibcEntryHook,
     "the loaded-library list: hooked to hide injected libraries"},
    {kLinker, "__loader_dlopen", kCodeLinkerEntryHook,
     "the loader's own dlopen: hooked beneath libdl"},
    {kLinker, "__loader_android_dlopen_ext", kCodeLinkerEntryHook,
     "the loader's own dlopen_ext: hooked beneath libdl"},
    {kLinker, "__loader_dlsym", kCodeLinkerEntryHook,
     "the loader's own dlsym: hooked beneath libdl"},
    {kLinker, "__loader_dl_iterate_phdr", kCodeLinkerEntryHook,
     "the loader's library list: hooked to hide libraries"},
    {kArt, "_ZN3art9ArtMethod6InvokeEPNS_6ThreadEPjjPNS_6JValueEPKc", kCodeRuntimeEntryHook,
     "ART's method invocation: patched by Java-hook frameworks"},
    {kArt, "_ZN3art11ClassLinker14RegisterNativeEPNS_6ThreadEPNS_9ArtMethodEPKv",
     kCodeRuntimeEntryHook, "ART's native-method binding: hooked to swap JNI implementations"},
    {kArt, "art_quick_invoke_stub", kCodeRuntimeEntryHook, "ART's call gate into compiled code"},
    {kJvm, "JVM_LoadLibrary", kCodeRuntimeEntryHook, "the Java VM's native-library loading"},
    {kJvm, "JVM_FindLibraryEntry", kCodeRuntimeEntryHook,
     "the Java VM's binding of native methods"},
};

// I5.
constexpr PackageRule kAgentPackages[] = {
    {"com.mwr.dz",
     "the agent of a security-assessment framework: runs commands for a remote console"},
    {"com.WithSecure.dz", "the same agent under its later publisher's name"},
};

// I6: bridge classes (code 32).
constexpr ClassRule kBridgeClasses[] = {
    {"de/robv/android/xposed/XposedBridge",
     "the classic Java-hook framework's bridge, kept by its successors"},
    {"de/robv/android/xposed/XC_MethodHook", "the callback base class of that framework's modules"},
    {"io/github/libxposed/api/XposedInterface",
     "the current module API of the Java-hook frameworks"},
    {"com/swift/sandhook/SandHook", "an ART method-hook engine's entry class"},
    {"me/weishu/epic/art/Epic", "an ART method-hook engine's entry class"},
    {"top/canyie/pine/Pine", "an ART method-hook engine's entry class"},
    {"lab/galaxy/yahfa/HookMain", "an ART method-hook engine's entry class"},
    {"com/saurik/substrate/MS", "the substrate framework's Java interface"},
};

// I6: hook tables (code 36).
constexpr HookTableRule kHookTables[] = {
    {"de/robv/android/xposed/XposedBridge", "sHookedMethodCallbacks",
     "hooked method -> its callbacks"},
    {"com/swift/sandhook/SandHook", "globalHookEntityMap", "hooked method -> its hook entity"},
    {"top/canyie/pine/Pine", "sHookRecords", "hooked method -> its hook record"},
    {"me/weishu/epic/art/Epic", "backupMethodsMapping",
     "hooked method -> the backup of its original"},
};

// I6: framework methods that are never native (code 67). The java.* rows
// hold on every Java runtime; the android.* ones on devices.
constexpr NativeMethodRule kNativeMethods[] = {
    {"android/app/Activity", "onCreate", "(Landroid/os/Bundle;)V", false,
     "the usual first hook of a module"},
    {"android/app/Application", "attach", "(Landroid/content/Context;)V", false,
     "hooked to reach every app early"},
    {"android/app/ActivityThread", "currentApplication", "()Landroid/app/Application;", true,
     "hooked to swap the application object"},
    {"android/telephony/TelephonyManager", "getDeviceId", "()Ljava/lang/String;", false,
     "hooked to fake the device identity"},
    {"android/provider/Settings$Secure", "getString",
     "(Landroid/content/ContentResolver;Ljava/lang/String;)Ljava/lang/String;", true,
     "hooked to fake the device identity"},
    {"java/lang/Class", "forName", "(Ljava/lang/String;)Ljava/lang/Class;", true,
     "hooked to hide framework classes"},
    {"java/lang/Runtime", "exec", "(Ljava/lang/String;)Ljava/lang/Process;", false,
     "hooked to hide su from shells"},
    {"java/io/File", "exists", "()Z", false, "hooked to hide root and framework files"},
};

// I6: frames on our stack (code 50).
constexpr StackFrameRule kStackFrames[] = {
    {"de.robv.android.xposed.", "the Java-hook bridge dispatching a hooked method"},
    {"io.github.libxposed.", "the current Java-hook module API"},
    {"org.lsposed.", "a Java-hook framework's runtime"},
    {"com.swift.sandhook.", "an ART method-hook engine"},
    {"me.weishu.epic.", "an ART method-hook engine"},
    {"top.canyie.pine.", "an ART method-hook engine"},
    {"lab.galaxy.yahfa.", "an ART method-hook engine"},
    {"LSPHooker_", "the generated classes through which a framework calls hooked methods"},
    {"EdHooker_", "the generated classes through which a framework calls hooked methods"},
};

// I6: files of system-modification tools.
constexpr FileRule kModificationFiles[] = {
    {"/system/framework/XposedBridge.jar", kCodeJavaHookRuntime,
     "the Java-hook framework installed into the system"},
    {"/system/xposed.prop", kCodeJavaHookRuntime, "the installed framework's version file"},
    {"/system/lib/libxposed_art.so", kCodeJavaHookRuntime,
     "the installed framework's runtime patch"},
    {"/system/lib64/libxposed_art.so", kCodeJavaHookRuntime,
     "the installed framework's runtime patch"},
    {"/data/adb/riru", kCodeModuleLoader, "the zygote-injection loader's data"},
    {"/system/lib/libriruloader.so", kCodeModuleLoader, "the zygote-injection loader"},
    {"/system/lib64/libriruloader.so", kCodeModuleLoader, "the zygote-injection loader"},
    {"/data/adb/modules/riru-core", kCodeModuleLoader, "the zygote-injection loader as a module"},
    {"/data/adb/modules/zygisksu", kCodeModuleLoader, "a replacement zygote-injection loader"},
    {"/data/adb/lspd", kCodeModuleManager, "a Java-hook framework's manager data"},
    {"/data/adb/modules/zygisk_lsposed", kCodeModuleManager, "a Java-hook framework as a module"},
    {"/data/adb/modules/riru_lsposed", kCodeModuleManager, "a Java-hook framework as a module"},
    {"/data/adb/modules/riru_edxposed", kCodeModuleManager, "a Java-hook framework as a module"},
    {"/data/adb/modules", kCodeOverlayModule,
     "the module store whose modules overlay system files at boot"},
    {"/data/adb/modules_update", kCodeOverlayModule,
     "modules waiting to overlay the system at the next boot"},
    {"/system/bin/app_process.orig", kCodeSystemModTool,
     "the original zygote binary, kept by a tool that replaced it"},
    {"/system/bin/app_process32_xposed", kCodeSystemModTool,
     "a zygote binary replaced by a system modifier"},
    {"/system/bin/app_process64_xposed", kCodeSystemModTool,
     "a zygote binary replaced by a system modifier"},
    {"/system/bin/app_process_xposed", kCodeSystemModTool,
     "a zygote binary replaced by a system modifier"},
};

// Makes a view of a rule table without copying it. N is deduced from the array, so the row count
// follows the table and adding a row needs no second edit. The parameter has to stay a reference
// to an array: a plain pointer would lose the length.
template <typename T, size_t N>
constexpr RuleSpan<T> span(const T (&rows)[N]) {
  // The view borrows the rows. That holds because the tables passed in are namespace-scope
  // constants with static storage; a view of a local array would dangle once its function
  // returned.
  return RuleSpan<T>{rows, N};
}

// Folds ASCII letters alone and ignores the locale, so a name compares the same way whatever
// locale the host application has set. Bytes above 127, as in UTF-8 names, come back unchanged,
// and a negative char is harmless here, whereas std::tolower would need a cast to unsigned char
// first. Example: 'X' is 88, and 88 - 65 + 97 = 120, which is 'x'.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes both letter cases, so callers need not fold first. The terminating '\0' is not a digit,
// and uuidAt relies on that to stop at the end of a string.
bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whole-string comparison behind kBaseNameIs. It has no null check: nameRuleMatches passes the
// result of baseName, which is not null, and the text of a rule, which therefore must not be null
// either.
bool equalsIgnoreCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  // The loop ends as soon as one string does, so at least one of the two characters is '\0' here.
  // They are equal just when both strings ended together: "edxp.jar" against "edxp.jar2" leaves
  // '\0' against '2' and is no match.
  return *a == *b;
}

// 8-4-4-4-12 hexadecimal digits at `text`.
bool uuidAt(const char* text) {
  // Group lengths in digits: 32 in total, which with the four hyphens makes 36 characters.
  static const int kGroups[] = {8, 4, 4, 4, 12};
  const char* p = text;
  for (size_t g = 0; g < sizeof kGroups / sizeof kGroups[0]; ++g) {
    // A hyphen stands before every group but the first, so the loop expects one at offsets 8, 13,
    // 18 and 23 from the start.
    if (g > 0) {
      if (*p != '-') return false;
      ++p;
    }
    for (int i = 0; i < kGroups[g]; ++i, ++p) {
      // Also the bounds check: a string that ends inside a group shows its '\0' here and fails
      // before p can move past it, so the caller may start at any character of a name, however
      // near its end.
      if (!isHexDigit(*p)) return false;
    }
  }
  // The last group must end after its twelve digits. A further hexadecimal digit means a longer
  // number that merely begins like a UUID, while '.', '-' or the end of the string is accepted.
  // What stands before the start is not looked at, which lets a prefix such as "lib" precede the
  // UUID.
  return !isHexDigit(*p);
}

}  // namespace

// The tables sit in the unnamed namespace, so other source files reach them through these
// accessors. Rows come in the order they are written, and that order carries meaning wherever
// firstMatch picks the row.
RuleSpan<NameRule> libraryNameRules() { return span(kLibraryNames); }
RuleSpan<SymbolRule> librarySymbolRules() { return span(kLibrarySymbols); }
// These rows match by the start of the path and say nothing about the file name, so a library with
// an inconspicuous name still matches through the place it was mapped from.
RuleSpan<NameRule> agentLocationRules() { return span(kAgentLocations); }
// Kept apart from libraryNameRules although many names are in both, because the same file can
// carry a different code in each: "frida-gadget" is kCodeEmbeddedInstrumentation there and
// kCodeInstrumentationToolkit here, and "libsandhook" is kCodeInjectedModule there and
// kCodeJavaHookRuntime here. A name added to one table does not appear in the other.
RuleSpan<NameRule> mappedFileRules() { return span(kMappedFiles); }
// The rows use kPathContains because the name of an anonymous area is a label rather than a file
// path; the text may stand anywhere in it.
RuleSpan<NameRule> anonymousNameRules() { return span(kAnonymousNames); }
// A path such as "/memfd:jit-cache" matches a row here and also the "/memfd:" row of
// agentLocationRules. Code that consults both tables has to let this one win, or the runtime's own
// compiled code would look injected. "jit-zygote-cache" does not contain "jit-cache", hence the
// separate rows.
RuleSpan<NameRule> runtimeCodeAreaRules() { return span(kRuntimeCodeAreas); }
RuleSpan<NameRule> systemLocationRules() { return span(kSystemLocations); }
// A row is identified by library and symbol together, not by symbol alone: "dlsym" and "dladdr"
// each have one row for the C library and one for libdl.
RuleSpan<EntryRule> entryRules() { return span(kEntries); }
RuleSpan<PackageRule> agentPackageRules() { return span(kAgentPackages); }
// Class names are written with slashes, the form JNI's FindClass takes. The stack-frame rows use
// dots instead, as Java reports class names in stack traces, so a name cannot be copied from one
// table to the other unchanged.
RuleSpan<ClassRule> bridgeClassRules() { return span(kBridgeClasses); }
RuleSpan<HookTableRule> hookTableRules() { return span(kHookTables); }
// Each row gives the method's JNI descriptor and whether it is static, since JNI looks up static
// and instance methods by different calls. Class.forName is static and marked true, File.exists is
// an instance method and marked false; a wrong flag or descriptor would make the lookup fail.
RuleSpan<NativeMethodRule> nativeMethodRules() { return span(kNativeMethods); }
// The texts are beginnings of class names. Most end in a dot and so stand for a whole package; the
// last two end in an underscore, because the generated classes carry a varying rest after it.
RuleSpan<StackFrameRule> stackFrameRules() { return span(kStackFrames); }
// Rows can hold at the same time: "/data/adb/modules" is the parent directory of several other
// rows, so a device with "/data/adb/modules/zygisk_lsposed" has both paths, and they carry
// different codes.
RuleSpan<FileRule> modificationFileRules() { return span(kModificationFiles); }
// These rows judge the name alone, and a genuine "/vendor/lib64/hw/camera.board.so" matches as
// well. A match tells something only together with a false answer from inSystemLocation for the
// same path.
RuleSpan<NameRule> cameraHalRules() { return span(kCameraHalNames); }

// Returns a pointer into the caller's string, not a copy, so the result lives only as long as that
// string. It is not null: a null path gives "", and so does a path ending in a slash.
const char* baseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  // A name without a slash, such as the label of an anonymous area, is its own base name. For a
  // library loaded straight from a package, "base.apk!/lib/arm64-v8a/libx.so", the last slash
  // still leaves "libx.so".
  return slash == nullptr ? path : slash + 1;
}

// The one comparison that both prefix rules and, through containsIgnoreCase, substring rules rest
// on; a change here reaches nearly every name rule.
bool startsWithIgnoreCase(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  for (; *prefix != '\0'; ++text, ++prefix) {
    // The end of text is tested first, so a text shorter than the prefix fails here and neither
    // pointer runs past its terminator.
    if (*text == '\0' || lower(*text) != lower(*prefix)) return false;
  }
  // Reached once the whole prefix has been matched. An empty prefix arrives here at once and
  // therefore fits every non-null text, the empty one included.
  return true;
}

// Tries the needle at each position in turn. The cost can grow to the product of both lengths,
// which is acceptable for file names and paths but not for large buffers.
bool containsIgnoreCase(const char* haystack, const char* needle) {
  if (haystack == nullptr || needle == nullptr) return false;
  // Needed for an empty haystack: the loop below would make no pass and return false, although the
  // empty needle is contained in it.
  if (*needle == '\0') return true;
  for (const char* h = haystack; *h != '\0'; ++h) {
    // For "libFrida-Agent-64.so" and "frida-agent" the starts at 'l', 'i' and 'b' fail on their
    // first character, and the fourth, at 'F', matches all eleven.
    if (startsWithIgnoreCase(h, needle)) return true;
  }
  return false;
}

// Applies one row to one path, ignoring case in every kind of match. The kind decides how much of
// the path is looked at: the base-name kinds drop the directories first, the path kinds take the
// text as it is.
bool nameRuleMatches(const NameRule& rule, const char* path) {
  // A mapping without a name arrives as an empty or null path and must match nothing. Without this
  // test a row with an empty text would match it.
  if (path == nullptr || *path == '\0') return false;
  switch (rule.match) {
    case NameMatch::kBaseNameContains:
      // Looking at the file name alone keeps directories out: "/data/app/frida-agent/libx.so" is
      // judged by "libx.so" and does not match a "frida-agent" row of this kind.
      return containsIgnoreCase(baseName(path), rule.text);
    case NameMatch::kBaseNameIs:
      return equalsIgnoreCase(baseName(path), rule.text);
    case NameMatch::kBaseNamePrefix:
      return startsWithIgnoreCase(baseName(path), rule.text);
    case NameMatch::kPathContains:
      // Here directory names count too, which rows such as "/zygisk/" need: their slashes could
      // not occur in a base name.
      return containsIgnoreCase(path, rule.text);
    case NameMatch::kPathPrefix:
      // Anchored at the first character, so the "/tmp/" row matches "/tmp/a.so" but not
      // "/data/data/app/tmp/a.so".
      return startsWithIgnoreCase(path, rule.text);
  }
  // The switch has no default, so compilers that check enumerations can point out a new NameMatch
  // value without a case. Until it gets one, rows of that kind end here and match nothing.
  return false;
}

// Returns the earliest matching row, so where rows overlap the table's order decides the code that
// is reported. In mappedFileRules, "/data/adb/modules/m/zygisk/libxhook.so" fits both "libxhook"
// and "/zygisk/"; the former stands first and gives kCodePltHook. Put the more specific row above
// the general one.
const NameRule* firstMatch(RuleSpan<NameRule> rules, const char* path) {
  // The reference matters: the address returned below must be that of the table row, which
  // outlives the call. With a copy in the loop it would point to a dead local.
  for (const NameRule& rule : rules) {
    if (nameRuleMatches(rule, path)) return &rule;
  }
  return nullptr;
}

// Compares text and does not touch the file system, so it can be called for paths that no longer
// exist. A null, empty or relative path is not a system location, because the rows begin with a
// slash and nameRuleMatches refuses the first two.
bool inSystemLocation(const char* path) {
  return firstMatch(systemLocationRules(), path) != nullptr;
}

bool hasGeneratedName(const char* path, const char** shape) {
  const char* name = baseName(path);
  // The current run of hexadecimal digits: its length and whether it holds
  // a letter and a decimal digit. A run of decimal digits only is a number
  // (a temporary file's random part, a time stamp), not a random hex name.
  // Letters a-f that go on a word ("lib", "cache") are that word's, not the
  // start of a run: in "lib1234..." the run is the digits alone.
  size_t run = 0;
  bool runHasLetter = false;
  bool runHasDigit = false;
  bool inWord = false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (uuidAt(p)) {
      if (shape != nullptr) *shape = "a UUID-shaped file name";
      return true;
    }
    const bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    if (!isHexDigit(*p) || (run == 0 && inWord && letter)) {
      run = 0;
      runHasLetter = runHasDigit = false;
      inWord = letter;
      continue;
    }
    inWord = false;
    ++run;
    if (*p >= '0' && *p <= '9') {
      runHasDigit = true;
    } else {
      runHasLetter = true;
    }
    if (run >= 16 && runHasLetter && runHasDigit) {
      if (shape != nullptr) *shape = "a file name of random hexadecimal digits";
      return true;
    }
  }
  return false;
}

}  // namespace injection
}  // namespace risk
