// A writer of small APK-shaped ZIP archives for the package checks' tests:
// stored entries, a central directory and its end record, optionally with
// other content (a DEX file's header) before the archive, its offsets then
// either counted from the start of the file (as a file built to be both a
// DEX and an APK has them) or from the start of the archive (plain
// concatenation).
#ifndef RISK_TESTS_CHECKS_TOOLS_APK_WRITER_H_
#define RISK_TESTS_CHECKS_TOOLS_APK_WRITER_H_

#include <string>
#include <utility>
#include <vector>

namespace risk {
namespace envcheck_test {

enum class ApkLayout {
  kClean,                        // the archive starts at byte 0
  kDexBeforeOffsetsFromFile,     // a DEX header first; offsets from the file's start
  kDexBeforeOffsetsFromArchive,  // a DEX header first; offsets from the archive's start
};

// The bytes of an archive holding the entries (name, content).
std::string makeApk(const std::vector<std::pair<std::string, std::string>>& entries,
                    ApkLayout layout);
// A typical small package: a manifest, a DEX file and a resource table.
std::string makeTypicalApk(ApkLayout layout);

}  // namespace envcheck_test
}  // namespace risk

#endif  // RISK_TESTS_CHECKS_TOOLS_APK_WRITER_H_
