// FileSystem: the narrow file interface of the store and the collectors, so
// that they can be tested against fakes and injected faults.
#ifndef RISK_PLATFORM_FILE_SYSTEM_H_
#define RISK_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <string>

namespace risk {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Reads at most limit bytes of path into *out (replacing it). False when the
  // file cannot be opened; a read error ends the read.
  virtual bool readFile(const std::string& path, size_t limit, std::string* out) = 0;
  // Replaces path with data so that a crash at any moment leaves the old or
  // the new content: write a temporary file in the same directory, flush,
  // rename over path. False on any failure (path then keeps its old content).
  virtual bool writeFileAtomic(const std::string& path, const std::string& data) = 0;
  // mkdir of one level; failure is ignored by callers.
  virtual bool makeDirectory(const std::string& path, unsigned mode) = 0;
};

// The real file system of the process.
FileSystem& realFileSystem();

}  // namespace risk

#endif  // RISK_PLATFORM_FILE_SYSTEM_H_
