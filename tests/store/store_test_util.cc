/*
 * Gives the store tests a scratch directory, whole-file reads and writes, and a batch call to a
 * Python codec script. A batch becomes a text file with one line per request and hex-coded
 * arguments; the script reads it on stdin, and its output lines are matched to the requests by
 * position. The request file lives in a scratch directory local to the call, so it is there while
 * the script runs and goes away on return. Failures come back as values: an empty string or list,
 * false, or a result that is not ok.
 */
#include "store_test_util.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace risk {
namespace test {
namespace {

void removeTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      std::string child = path + "/" + entry->d_name;
      struct stat st;
      // lstat does not follow links, so a link to a directory is unlinked itself and its target's
      // content stays.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        removeTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  // rmdir takes only an empty directory, so it has to come after the children are gone.
  rmdir(path.c_str());
}

std::string codecScript() {
  std::string file = __FILE__;
  // Finds the script beside this source. Without a slash, rfind gives npos and the + 1 wraps to 0,
  // which leaves the bare script name.
  return file.substr(0, file.rfind('/') + 1) + "store_codec.py";
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // As unsigned char, byte 0xAF shifts to index 10 and gives "af"; a signed char could give a
  // negative index.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Accepts what toHex writes: lower-case digits in pairs, so "4a" gives 4 * 16 + 10 = 74 and "4A"
// fails.
bool fromHex(const std::string& hex, std::string* out) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out->clear();
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]);
    int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/risk_store_XXXXXX";
  // mkdtemp overwrites the X's in place and so needs a writable, terminated buffer. On failure
  // path_ stays empty, which the destructor and runCodec test for.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) removeTree(path_);
}

std::string file1Path(const std::string& dataDir) { return dataDir + "/cache/.cache_tmpXX.db"; }
std::string file2Path(const std::string& dataDir) { return dataDir + "/databases/.android.db"; }

std::string readWholeFile(const std::string& path) {
  std::string out;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  std::fclose(file);
  return out;
}

bool writeWholeFile(const std::string& path, const std::string& data) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // fclose flushes buffered bytes, so its result counts too; it stands first so that a short write
  // still closes the file.
  return std::fclose(file) == 0 && ok;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

std::vector<CodecResult> runCodec(const std::vector<CodecRequest>& requests) {
  std::vector<CodecResult> results(requests.size());
  ScratchDir scratch;
  std::string input = scratch.path() + "/requests";
  std::string request;
  for (const CodecRequest& r : requests) {
    request += r.op;
    // Hex keeps spaces and newlines inside an argument from splitting the request line.
    for (const std::string& arg : r.args) request += " " + toHex(arg);
    request += "\n";
  }
  if (scratch.path().empty() || !writeWholeFile(input, request)) {
    for (CodecResult& result : results) result.value = "cannot write the request file";
    return results;
  }
  std::string command = "/usr/bin/python3 '" + codecScript() + "' < '" + input + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  std::istringstream lines(output);
  std::string line;
  for (CodecResult& result : results) {
    if (!std::getline(lines, line)) {
      result.value = "no answer from " + codecScript();
      continue;
    }
    // A bare "OK " is a success with an empty value. Other text is kept whole as the error.
    if (line.compare(0, 3, "OK ") == 0) {
      result.ok = fromHex(line.substr(3), &result.value);
    } else {
      result.value = line;
    }
  }
  return results;
}

}  // namespace test
}  // namespace risk
