// zipDecompress over arbitrary bytes: never crashes, never returns more than
// the entry limit; a result survives a round trip through zipCompress.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wire/zip_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string out = risk::zipDecompress(input);
  if (out.size() > risk::kMaxUnzippedBytes) std::abort();
  if (!out.empty() && risk::zipDecompress(risk::zipCompress(out)) != out) std::abort();
  return 0;
}
