// The code -> short-name table of detected tools.
#include "events/detected_names.h"

#include "base/types.h"

namespace risk {
namespace {

// Names describe the kind of tool, never a product: stored values and reports
// carry them, and they must not change between versions.
constexpr DetectedToolName kNames[] = {
    // Java-method hooking frameworks and their parts.
    {EVENT_INJECT, 32, "art_hook_bridge"},
    {EVENT_INJECT, 33, "art_hook_installer"},
    {EVENT_INJECT, 34, "hook_framework_lib"},
    {EVENT_INJECT, 35, "hook_framework_loader"},
    // Security-assessment agent application.
    {EVENT_INJECT, 37, "security_agent"},
    // Dynamic instrumentation and injected code.
    {EVENT_INJECT, 38, "dbi_agent"},
    {EVENT_INJECT, 39, "dbi_embedded_lib"},
    {EVENT_INJECT, 40, "dbi_listener"},
    {EVENT_INJECT, 41, "native_hook_kit"},
    {EVENT_INJECT, 42, "script_hook_engine"},
    {EVENT_INJECT, 43, "plt_hook"},
    {EVENT_INJECT, 44, "got_patch"},
    {EVENT_INJECT, 45, "inline_hook"},
    {EVENT_INJECT, 46, "trampoline_hook"},
    {EVENT_INJECT, 47, "injected_library"},
    {EVENT_INJECT, 48, "memory_editor"},
    {EVENT_INJECT, 49, "speed_modifier"},
    {EVENT_INJECT, 50, "instrumentation_toolkit"},
    {EVENT_INJECT, 51, "generated_inject_lib"},
    // Inline hooks on entry points of system and runtime functions.
    {EVENT_INJECT, 52, "libc_entry_hook"},
    {EVENT_INJECT, 53, "linker_entry_hook"},
    {EVENT_INJECT, 54, "runtime_entry_hook"},
    // Module frameworks and system-modification tools.
    {EVENT_INJECT, 62, "module_loader"},
    {EVENT_INJECT, 63, "module_manager"},
    {EVENT_INJECT, 64, "overlay_module"},
    {EVENT_INJECT, 65, "system_mod_tool"},
    // Memory-dump and unpacking tools.
    {EVENT_MEMDUMP, 2, "dex_dumper"},
    {EVENT_MEMDUMP, 3, "dump_tool_host"},
    {EVENT_MEMDUMP, 4, "unpacker"},
};

}  // namespace

const char* detectedToolName(int32_t type, int32_t code) {
  for (const DetectedToolName& entry : kNames) {
    if (entry.type == type && entry.code == code) return entry.name;
  }
  return nullptr;
}

const DetectedToolName* detectedToolNames(size_t* count) {
  if (count != nullptr) *count = sizeof kNames / sizeof kNames[0];
  return kNames;
}

}  // namespace risk
