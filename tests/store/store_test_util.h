// Helpers shared by the store tests: a scratch directory, the store's file
// paths, and a bridge to the independent codec script (store_codec.py).
#ifndef RISK_TESTS_STORE_STORE_TEST_UTIL_H_
#define RISK_TESTS_STORE_STORE_TEST_UTIL_H_

#include <string>
#include <vector>

namespace risk {
namespace test {

// A fresh directory under TMPDIR (or /tmp), removed with its content.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string file1Path(const std::string& dataDir);  // cache/.cache_tmpXX.db
std::string file2Path(const std::string& dataDir);  // databases/.android.db

std::string readWholeFile(const std::string& path);
bool writeWholeFile(const std::string& path, const std::string& data);
std::vector<std::string> listDirectory(const std::string& path);

// One request to the codec script: an operation and its byte arguments.
struct CodecRequest {
  std::string op;
  std::vector<std::string> args;
};
struct CodecResult {
  bool ok = false;
  std::string value;  // the result bytes, or the error text
};

// Runs all requests through one python process. On a failure to run the
// script at all, every result is !ok with the reason.
std::vector<CodecResult> runCodec(const std::vector<CodecRequest>& requests);

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_STORE_STORE_TEST_UTIL_H_
