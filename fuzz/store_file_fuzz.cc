// The store-file loader on arbitrary bytes: as a whole file, and as the
// document text inside a correctly enciphered and digested file (so that the
// deciphering and the JSON parser see the input). Whatever loads must save
// and load again to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "crypto/digest.h"
#include "store/store_file.h"

namespace {

using Entries = std::map<std::string, std::map<std::string, std::string>>;

// The string entries of every package object: what the store reads.
Entries entriesOf(const risk::StoreDocument& doc) {
  Entries entries;
  for (const auto& package : doc) {
    if (!package.second.isObject()) continue;
    for (const auto& member : risk::jsonObjectMembers(package.second)) {
      if (member.second.isString())
        entries[package.first][member.first] = risk::jsonStringBytes(member.second);
    }
  }
  return entries;
}

void check(const std::string& bytes, const risk::StoreFile& file) {
  risk::StoreDocument doc;
  if (!risk::loadStoreDocument(bytes, file.cipher, file.key, &doc)) {
    if (!doc.empty()) abort();
    return;
  }
  std::string saved = risk::encodeStoreDocument(doc, file.cipher, file.key);
  risk::StoreDocument again;
  if (!risk::loadStoreDocument(saved, file.cipher, file.key, &again)) abort();
  if (entriesOf(doc) != entriesOf(again)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<risk::StoreFile> files = risk::storeFileTable();
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const risk::StoreFile& file : files) {
    check(input, file);
    std::string body = risk::storeEncipher(file.cipher, file.key, input);
    check(risk::md5Hex(body) + body, file);
  }
  return 0;
}
