#include "store/store_file.h"

#include <cstring>
#include <utility>

#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "crypto/stream_ciphers.h"
#include "risk_config.h"

namespace risk {
namespace {

constexpr size_t kDigestHexLength = 32;

}  // namespace

std::vector<StoreFile> storeFileTable() {
  return {
      {kStoreFileInDataDir, "cache/.cache_tmpXX.db", RISK_STORE_FILE1_KEY, StoreCipher::Xxtea},
      {kStoreFileInDataDir, "databases/.android.db", RISK_STORE_FILE2_KEY, StoreCipher::Rc4},
  };
}

std::string storeEncipher(StoreCipher cipher, const std::string& key, const std::string& plain) {
  switch (cipher) {
    // The two cipher families take text and key in opposite order; both are strings, so a swap
    // would still compile.
    case StoreCipher::Xxtea:
      return xxteaEncrypt(plain, key);
    case StoreCipher::Rc4:
      return rc4Transform(key, plain);
  }
  return std::string();
}

std::string storeDecipher(StoreCipher cipher, const std::string& key, const std::string& data) {
  switch (cipher) {
    case StoreCipher::Xxtea:
      return xxteaDecrypt(data, key);
    case StoreCipher::Rc4:
      // RC4 XORs the data with a key stream, so the same call enciphers and deciphers.
      return rc4Transform(key, data);
  }
  return std::string();
}

std::map<std::string, JsonValue> jsonObjectMembers(const JsonValue& value) {
  const JsonValue::Object* members = value.object();
  return members != nullptr ? *members : JsonValue::Object();
}

JsonValue jsonObjectOf(const std::map<std::string, JsonValue>& members) {
  return JsonValue(members);
}

void setStoreEntry(StoreDocument* doc, const std::string& packageName, const std::string& name,
                   const std::string& value) {
  auto package = doc->find(packageName);
  JsonValue::Object* members = package != doc->end() ? package->second.object() : nullptr;
  if (!value.empty()) {
    if (members == nullptr) {
      // Reached when the package is missing or is not an object; operator[] adds the member or
      // finds the old one, whose value is then replaced.
      JsonValue& fresh = (*doc)[packageName];
      fresh = JsonValue(JsonKind::kObject);
      members = fresh.object();
    }
    (*members)[name] = jsonString(value);
    return;
  }
  if (package == doc->end()) return;
  if (members != nullptr) members->erase(name);
  // Erasing the last entry drops the package too; a member that is not an object is dropped
  // whatever the name.
  if (members == nullptr || members->empty()) doc->erase(package);
}

// Works on the file bytes in place (the digest prefix is cut off the same
// buffer), so that a large file is not copied once more before the check.
bool decodeStoreText(std::string body, StoreCipher cipher, const std::string& key,
                     std::string* text) {
  text->clear();
  if (body.size() <= kDigestHexLength) return false;
  std::string digest = hexDecode(body.substr(0, kDigestHexLength));
  if (digest.size() != kDigestHexLength / 2) return false;
  body.erase(0, kDigestHexLength);
  if (md5Raw(body) != digest) return false;
  *text = storeDecipher(cipher, key, body);
  return !text->empty();
}

bool parseStoreText(std::string text, StoreDocument* doc) {
  doc->clear();
  JsonValue root;
  const bool parsed = jsonParse(text, &root);
  std::string().swap(text);  // only one large buffer is alive beside the tree
  if (!parsed || !root.isObject()) return false;
  *doc = std::move(*root.object());
  return true;
}

std::string storeDocumentText(StoreDocument doc) { return storeDocumentTextOf(&doc); }

std::string storeDocumentTextOf(StoreDocument* doc, size_t expectedSize) {
  JsonValue root(std::move(*doc));  // the members move, nothing is copied
  std::string text = jsonDump(root, expectedSize);
  *doc = std::move(*root.object());
  return text;
}

namespace {

bool isPlainMembers(const JsonValue::Object& members) {
  for (const auto& member : members) {
    const JsonValue& value = member.second;
    if (value.isString()) continue;
    const JsonValue::Object* inner = value.object();
    if (inner == nullptr || !isPlainMembers(*inner)) return false;
  }
  return true;
}

}  // namespace

bool isPlainStoreDocument(const StoreDocument& doc) { return isPlainMembers(doc); }

// Enciphers straight into the file's buffer behind room for the digest, so
// that a large text is not copied once more.
std::string encodeStoreText(const std::string& text, StoreCipher cipher, const std::string& key) {
  size_t bodySize = 0;
  switch (cipher) {
    case StoreCipher::Xxtea:
      bodySize = xxteaEncryptedSize(text.size());
      break;
    case StoreCipher::Rc4:
      bodySize = text.size();
      break;
  }
  std::string bytes(kDigestHexLength + bodySize, '\0');
  char* body = &bytes[kDigestHexLength];
  bool enciphered = false;
  switch (cipher) {
    case StoreCipher::Xxtea:
      enciphered = xxteaEncryptTo(text.data(), text.size(), key, body);
      break;
    case StoreCipher::Rc4:
      enciphered = rc4TransformTo(key, text.data(), text.size(), body);
      break;
  }
  if (!enciphered) bytes.resize(kDigestHexLength);  // "" enciphered, as storeEncipher gives
  const std::string digest =
      md5Hex(bytes.data() + kDigestHexLength, bytes.size() - kDigestHexLength);
  std::memcpy(&bytes[0], digest.data(), kDigestHexLength);
  return bytes;
}

bool loadStoreDocument(const std::string& bytes, StoreCipher cipher, const std::string& key,
                       StoreDocument* doc) {
  std::string text;
  if (!decodeStoreText(bytes, cipher, key, &text)) {
    doc->clear();
    return false;
  }
  return parseStoreText(std::move(text), doc);
}

std::string encodeStoreDocument(StoreDocument doc, StoreCipher cipher, const std::string& key) {
  return encodeStoreText(storeDocumentText(std::move(doc)), cipher, key);
}

bool readStoreText(FileSystem& fs, const std::string& path, const StoreFile& file,
                   std::string* text) {
  text->clear();
  if (path.empty()) return false;
  std::string bytes;
  if (!fs.readFile(path, kStoreReadLimit, &bytes)) return false;
  return decodeStoreText(std::move(bytes), file.cipher, file.key, text);
}

StoreDocument readStoreFile(FileSystem& fs, const std::string& path, const StoreFile& file) {
  StoreDocument doc;
  std::string text;
  if (readStoreText(fs, path, file, &text)) parseStoreText(std::move(text), &doc);
  return doc;
}

bool saveStoreBytes(FileSystem& fs, const std::string& path, const std::string& bytes) {
  if (path.empty()) return false;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    fs.makeDirectory(path.substr(0, slash), 0755);
  }
  return fs.writeFileAtomic(path, bytes);
}

bool saveStoreFile(FileSystem& fs, const std::string& path, const StoreFile& file,
                   StoreDocument doc) {
  if (path.empty()) return false;
  return saveStoreBytes(fs, path, encodeStoreDocument(std::move(doc), file.cipher, file.key));
}

}  // namespace risk
