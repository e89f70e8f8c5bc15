// Scratch files for the platform tests: a temporary directory, removed with
// everything in it when the fixture ends.
#ifndef RISK_TESTS_PLATFORM_TEST_FILES_H_
#define RISK_TESTS_PLATFORM_TEST_FILES_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace risk {
namespace platform_test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/risk_platform_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // Writes content to name (parent directories created); returns the path.
  std::string write(const std::string& name, const std::string& content) const {
    std::string full = path(name);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ignored);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return full;
  }

  std::string makeDir(const std::string& name) const {
    std::string full = path(name);
    std::error_code ignored;
    std::filesystem::create_directories(full, ignored);
    return full;
  }

 private:
  std::string root_;
};

}  // namespace platform_test
}  // namespace risk

#endif  // RISK_TESTS_PLATFORM_TEST_FILES_H_
