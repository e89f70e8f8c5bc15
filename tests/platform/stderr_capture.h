// Captures what the process writes to standard error, for tests of the
// diagnostic log lines.
#ifndef RISK_TESTS_PLATFORM_STDERR_CAPTURE_H_
#define RISK_TESTS_PLATFORM_STDERR_CAPTURE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace risk {
namespace platform_test {

// Sends standard error to a scratch file while alive; text() reads it back.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace platform_test
}  // namespace risk

#endif  // RISK_TESTS_PLATFORM_STDERR_CAPTURE_H_
