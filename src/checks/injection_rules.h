// The data of the injection and hooking checks (I1 to I6): the INJECT codes
// they raise and the rule tables they match, each row with the reason it is
// there. The tables live in injection_rules.cc; the checks that read them
// are load_monitor.* (I1), injection_checks.* (I2 to I4) and
// java_injection_checks.* (I5, I6).
//
// Matching is plain: ASCII case is ignored in file names and paths, nothing
// is a regular expression, and every table is a fixed array read only.
// Nothing here keeps state; every function may run on any thread, also
// inside the monitor's hooks (no allocation, no locks, no system calls).
#ifndef RISK_CHECKS_INJECTION_RULES_H_
#define RISK_CHECKS_INJECTION_RULES_H_

#include <cstddef>
#include <cstdint>

namespace risk {
namespace injection {

// --- INJECT codes -----------------------------------------------------------
// One finding per code; the checks named raise it. Codes that name a kind
// of tool record that kind's short name in the event list's detected names.
constexpr int32_t kCodeJavaHookBridge =
    32;  // I3 bridge file mapped; I4 hook leads into a Java-hook library; I6 bridge class present
constexpr int32_t kCodeJavaHookRuntime =
    33;  // I3 a Java-hook framework's native runtime mapped; I6 its files installed in the system
constexpr int32_t kCodeHookFrameworkLibrary = 34;  // I3 a native hooking framework's library mapped
constexpr int32_t kCodeJavaMethodsHooked = 36;  // I6 a Java-hook framework's hook table holds hooks
constexpr int32_t kCodeSecurityAgent = 37;  // I5 a security-assessment agent package is installed
constexpr int32_t kCodeInstrumentationAgent =
    38;  // I1 load or thread from agent code; I2 agent library; I3 agent files; I4 hook into agent
         // code
constexpr int32_t kCodeEmbeddedInstrumentation =
    39;  // I2 a library embedding the instrumentation engine
constexpr int32_t kCodeInstrumentationServer =
    40;  // I3 files of an instrumentation server or injector mapped
constexpr int32_t kCodeNativeHookKit = 41;  // I3 a binary-instrumentation or hijacking kit mapped
constexpr int32_t kCodeScriptHookEngine = 42;  // I3 a scripting engine of hooking tools mapped
constexpr int32_t kCodePltHook = 43;           // I2, I3 a PLT/GOT hook kit
constexpr int32_t kCodeGotPatch =
    44;  // I3 a library's relocation-read-only area made writable again
constexpr int32_t kCodeInlineHookLibrary = 45;  // I2, I3 an inline-hook library
constexpr int32_t kCodeTrampolineMemory = 46;   // I3 memory named as a hook engine's trampolines
constexpr int32_t kCodeInjectedModule = 47;     // I2, I3 a module injected by a zygote-injection
                                                // framework, or code mapped from an agent location
constexpr int32_t kCodeMemoryEditor = 48;       // I3 a memory editor's files mapped
constexpr int32_t kCodeSpeedModifier = 49;      // I3 a speed modifier's library mapped
constexpr int32_t kCodeInstrumentationToolkit =
    50;  // I3 an embedded instrumentation toolkit mapped; I6 its frames on our stack
constexpr int32_t kCodeGeneratedName = 51;     // I2, I3 a library with a generated name
constexpr int32_t kCodeLibcEntryHook = 52;     // I4 an entry point of the C library patched
constexpr int32_t kCodeLinkerEntryHook = 53;   // I4 an entry point of the dynamic loader patched
constexpr int32_t kCodeRuntimeEntryHook = 54;  // I4 an entry point of the Java runtime patched
constexpr int32_t kCodeWritableSystemCode =
    55;                                    // I3 code of a system library writable and executable
constexpr int32_t kCodeCameraModule = 56;  // I2 a virtual-camera module library
constexpr int32_t kCodeCameraHook = 57;    // I2 a camera-feed hook library
constexpr int32_t kCodeCameraHalReplaced =
    58;                                    // I2 a camera HAL library loaded from outside the system
constexpr int32_t kCodeModuleLoader = 62;  // I6 files of a zygote-injection module loader
constexpr int32_t kCodeModuleManager = 63;  // I6 files of a Java-hook module manager
constexpr int32_t kCodeOverlayModule = 64;  // I6 a module store overlaying the system partition
constexpr int32_t kCodeSystemModTool =
    65;  // I6 files a system-modification tool leaves (replaced zygote binary)
constexpr int32_t kCodeInjectedAnonymousCode =
    66;  // I3 an ELF image or library code in anonymous, memory-file or deleted-file memory
constexpr int32_t kCodeNativeFlaggedMethod =
    67;  // I6 a framework method that reflection reports native

// --- Row types ---------------------------------------------------------------

enum class NameMatch : uint8_t {
  kBaseNameContains,  // the last path component contains the text
  kBaseNameIs,        // the last path component is the text
  kBaseNamePrefix,    // the last path component starts with the text
  kPathContains,      // the whole path contains the text
  kPathPrefix,        // the path starts with the text (directories end in '/')
};

struct NameRule {
  NameMatch match;
  const char* text;
  int32_t code;
  const char* reason;
};

// A library exporting `symbol` (dynamic symbol table, default version).
struct SymbolRule {
  const char* symbol;
  int32_t code;
  const char* reason;
};

// An exported function of a library whose first bytes I4 verifies.
struct EntryRule {
  const char* library;  // its file names, "|" between them ("libc.so|libc.so.6")
  const char* symbol;
  int32_t code;  // raised when the entry is patched
  const char* reason;
};

// A file whose existence is the finding (I6).
struct FileRule {
  const char* path;
  int32_t code;
  const char* reason;
};

struct PackageRule {
  const char* packageName;
  const char* reason;
};

// A class whose presence is the finding (I6, code 32).
struct ClassRule {
  const char* jniName;  // "a/b/C"
  const char* reason;
};

// A static field of a hooking framework's class holding its table of hooked
// methods (a map, a collection or an array): hooks when not empty (I6, 36).
struct HookTableRule {
  const char* jniClass;
  const char* field;
  const char* reason;
};

// A framework method that is not native: a hooking framework that marks
// hooked methods native gives itself away (I6, 67).
struct NativeMethodRule {
  const char* jniClass;
  const char* method;
  const char* signature;
  bool isStatic;
  const char* reason;
};

// Frames of these classes on the initialising thread's stack: our own call
// passed through a hooking toolkit (I6, 50). Prefix of the dotted class name.
struct StackFrameRule {
  const char* classPrefix;
  const char* reason;
};

template <typename T>
struct RuleSpan {
  const T* rows = nullptr;
  size_t count = 0;
  const T* begin() const { return rows; }
  const T* end() const { return rows + count; }
};

// --- The tables --------------------------------------------------------------

// I2: names of loaded libraries.
RuleSpan<NameRule> libraryNameRules();
// I2: camera HAL libraries (58 when loaded from outside the system).
RuleSpan<NameRule> cameraHalRules();
// I2: exports of loaded libraries.
RuleSpan<SymbolRule> librarySymbolRules();
// I1 and I3: locations that only injected code is loaded from (path
// prefixes); I1 raises 38 for them, I3 the row's code.
RuleSpan<NameRule> agentLocationRules();
// I3: paths of mapped files.
RuleSpan<NameRule> mappedFileRules();
// I3: names of anonymous memory ("[anon:...]") of hook engines.
RuleSpan<NameRule> anonymousNameRules();
// I3: memory files and anonymous names the runtimes use for their own
// generated code, which is never reported as injected.
RuleSpan<NameRule> runtimeCodeAreaRules();
// Prefixes of the system's own library directories (I2, I3, I4).
RuleSpan<NameRule> systemLocationRules();
// I4.
RuleSpan<EntryRule> entryRules();
// I5.
RuleSpan<PackageRule> agentPackageRules();
// I6.
RuleSpan<ClassRule> bridgeClassRules();
RuleSpan<HookTableRule> hookTableRules();
RuleSpan<NativeMethodRule> nativeMethodRules();
RuleSpan<StackFrameRule> stackFrameRules();
RuleSpan<FileRule> modificationFileRules();

// --- Matching ------------------------------------------------------------------

// The last component of a path ("" for null).
const char* baseName(const char* path);
// ASCII case ignored; false for null arguments; an empty needle matches.
bool containsIgnoreCase(const char* haystack, const char* needle);
bool startsWithIgnoreCase(const char* text, const char* prefix);
bool nameRuleMatches(const NameRule& rule, const char* path);
// The first row of `rules` that matches `path`, or null.
const NameRule* firstMatch(RuleSpan<NameRule> rules, const char* path);
// True when the path lies in one of the system's library directories.
bool inSystemLocation(const char* path);

// A generated file name typical of injected code: the last component holds a
// run of at least 16 hexadecimal digits with at least one letter (a-f) and
// one decimal digit among them (hex letters that continue a word, as the "b"
// of "lib", start no run), or the 8-4-4-4-12 shape of a UUID.
// `shape` (may be null) receives a short text naming which.
bool hasGeneratedName(const char* path, const char** shape);

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_INJECTION_RULES_H_
