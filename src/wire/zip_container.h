// The one-entry ZIP archive ("data", deflate level 5) in which every body
// travels to and from the risk server, made and read in memory through
// minizip over our own input/output callbacks. Nothing touches the disk and
// nothing is kept between calls: each call owns its buffers.
#ifndef RISK_WIRE_ZIP_CONTAINER_H_
#define RISK_WIRE_ZIP_CONTAINER_H_

#include <cstddef>
#include <string>

namespace risk {

// Largest entry zipDecompress accepts (a larger one is a failure).
inline constexpr size_t kMaxUnzippedBytes = 32u << 20;
// Largest archive either direction handles: the largest entry, deflated in
// the worst case, plus headers. zipCompress fails when the archive it would
// make is larger (whatever the input's size), zipDecompress refuses a larger
// input.
inline constexpr size_t kMaxArchiveBytes = kMaxUnzippedBytes + (1u << 20);

// The archive bytes; "" only when the archive could not be made (minizip
// failed, or the archive would exceed kMaxArchiveBytes).
std::string zipCompress(const std::string& data);
// The bytes of the entry "data" (exact, case-sensitive name); "" on any
// failure: not an archive, no such entry, a damaged or over-long entry
// (claimed or actual size above kMaxUnzippedBytes), or an empty entry.
std::string zipDecompress(const std::string& archive);

}  // namespace risk

#endif  // RISK_WIRE_ZIP_CONTAINER_H_
