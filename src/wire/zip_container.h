// The one-entry ZIP archive ("data", deflate level 5) made and read in memory.
#ifndef RISK_WIRE_ZIP_CONTAINER_H_
#define RISK_WIRE_ZIP_CONTAINER_H_

#include <cstddef>
#include <string>

namespace risk {

// Largest entry zipDecompress accepts (a larger one is a failure).
inline constexpr size_t kMaxUnzippedBytes = 32u << 20;

std::string zipCompress(const std::string& data);
// The bytes of the entry "data"; "" on any failure.
std::string zipDecompress(const std::string& archive);

}  // namespace risk

#endif  // RISK_WIRE_ZIP_CONTAINER_H_
