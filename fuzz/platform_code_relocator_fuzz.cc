// Fuzzes the hook engine's instruction analysis and relocation on arbitrary
// bytes at an arbitrary origin: both end without reading past the input or
// writing past the output, an accepted prologue covers the patch and stays
// within what was read, and its relocated form fits the room promised.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/hook/code_relocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 * sizeof(uintptr_t)) return 0;
  uintptr_t origin = 0;
  uintptr_t destination = 0;
  std::memcpy(&origin, data, sizeof origin);
  std::memcpy(&destination, data + sizeof origin, sizeof destination);
  const uint8_t* code = data + 2 * sizeof(uintptr_t);
  size_t available = size - 2 * sizeof(uintptr_t);
  risk::hook::DisplacedCode displaced;
  risk::HookStatus status = risk::hook::analyzeCode(code, available, origin, 0, &displaced);
  if (status != risk::HookStatus::kOk) return 0;
  if (displaced.length < risk::hook::kPatchLength || displaced.length > available ||
      displaced.length > risk::hook::kMaxDisplacedLength) {
    __builtin_trap();
  }
  uint8_t out[risk::hook::kMaxRelocatedLength];
  size_t written = 0;
  status = risk::hook::relocateCode(code, displaced, destination, out, sizeof out, &written);
  if (status == risk::HookStatus::kOk && (written == 0 || written > sizeof out)) __builtin_trap();
  return 0;
}
