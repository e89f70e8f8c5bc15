// Fuzzes the hook engine's instruction analysis and relocation on arbitrary
// bytes at an arbitrary origin: both end without reading past the input or
// writing past the output, an accepted prologue covers the patch and stays
// within what was read, and its relocated form fits the room promised. The
// frame set-up analysis and the whole-function branch search run on the
// same bytes: the set-up stays within its bounds and ends on an instruction
// of at least the patch's length, the search ends inside the input.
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
  risk::hook::FrameSetup setup;
  if (risk::hook::analyzeFrameSetup(code, available, &setup) == risk::HookStatus::kOk) {
    if (setup.length > risk::hook::kMaxFrameSetupLength || setup.length >= available ||
        setup.undoLength > risk::hook::kMaxUndoLength || setup.count > setup.length) {
      __builtin_trap();
    }
    risk::hook::DisplacedCode site;
    if (risk::hook::analyzeCode(code + setup.length, available - setup.length,
                                origin + setup.length, 0, &site) == risk::HookStatus::kOk &&
        site.count != 1) {
      __builtin_trap();  // the site's first instruction alone covers the patch
    }
  }
  size_t branchAt = 0;
  if (risk::hook::findBranchInto(code, available, origin, origin + 21, &branchAt) !=
          risk::HookStatus::kOk &&
      branchAt >= available) {
    __builtin_trap();
  }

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
