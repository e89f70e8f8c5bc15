// StoreFile: one encrypted file of the local store, and the loader and saver
// of its content.
//
// File layout: 32 lowercase hexadecimal digits of the MD5 digest of the rest,
// then the document text enciphered with the file's cipher and key. The
// document is a JSON object keyed by package name; each member is an object
// mapping entry names to string values.
//
// Everything here is a pure function of its arguments (plus the FileSystem
// for reading and saving); no state, no locks, safe on any thread.
#ifndef RISK_STORE_STORE_FILE_H_
#define RISK_STORE_STORE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/json.h"

namespace risk {

enum class StoreCipher : int32_t {
  Xxtea = 0,
  Rc4 = 1,
};

// Kind 0: a file under the application's data directory (the only kind).
constexpr int32_t kStoreFileInDataDir = 0;

struct StoreFile {
  int32_t kind = kStoreFileInDataDir;
  std::string relativePath;  // relative to the data directory
  std::string key;           // key text of the cipher, used as raw bytes
  StoreCipher cipher = StoreCipher::Xxtea;
};

// Package name -> JSON value (an object of entry name -> string when well
// formed; callers check the kind): the members of the file's top-level
// object, which the loader moves out of the parsed tree and the saver moves
// back in, so that a load, an edit and a save copy no part of the tree.
using StoreDocument = JsonValue::Object;

// A store file is read up to this many bytes; the rest is never looked at.
constexpr size_t kStoreReadLimit = 33554432;  // 32 MiB

// The two files of the store, in table order, with the build's key texts.
std::vector<StoreFile> storeFileTable();

// Enciphers or deciphers text with the file cipher ("" on failure).
std::string storeEncipher(StoreCipher cipher, const std::string& key, const std::string& plain);
std::string storeDecipher(StoreCipher cipher, const std::string& key, const std::string& data);

// Decodes the bytes of a store file into *doc. False, with *doc empty, when
// the bytes are 32 or fewer, the prefix is not hexadecimal or not the MD5 of
// the rest, the rest does not decipher, or the text is not a JSON object.
bool loadStoreDocument(const std::string& bytes, StoreCipher cipher, const std::string& key,
                       StoreDocument* doc);

// The bytes of a store file holding doc (taken by value: move a document
// in that is not needed afterwards).
std::string encodeStoreDocument(StoreDocument doc, StoreCipher cipher, const std::string& key);

// The two halves of loadStoreDocument and encodeStoreDocument, for a caller
// that handles one document text for several files (both files normally
// hold the same document: it is parsed, edited and written out once).
// decodeStoreText: the document text of a file's bytes, false (with *text
// empty) for the same faults as loadStoreDocument short of the JSON.
// parseStoreText: the document of a text, false (with *doc empty) when it is
// not a JSON object. storeDocumentText: the text of doc (moved in).
// encodeStoreText: the bytes of a file holding the text.
bool decodeStoreText(std::string bytes, StoreCipher cipher, const std::string& key,
                     std::string* text);
bool parseStoreText(std::string text, StoreDocument* doc);
std::string storeDocumentText(StoreDocument doc);
std::string encodeStoreText(const std::string& text, StoreCipher cipher, const std::string& key);

// The text of *doc, leaving *doc as it was (its members move into a JSON
// object for the writing and back, so nothing is copied). expectedSize:
// about how long the text will be, when known (0 otherwise).
std::string storeDocumentTextOf(StoreDocument* doc, size_t expectedSize = 0);

// True when every value in doc, at any depth, is a JSON object or string:
// the shape the store itself writes. The text of such a document parses
// back to exactly the same document (other kinds need not: a number may
// come back in another form).
bool isPlainStoreDocument(const StoreDocument& doc);

// Reads the file at path (at most kStoreReadLimit bytes) and decodes its
// document text into *text; false, with *text empty, for an empty path, a
// missing or unreadable file or bytes that do not decode.
bool readStoreText(FileSystem& fs, const std::string& path, const StoreFile& file,
                   std::string* text);

// Creates the containing directory (one level, 0755, failure ignored) and
// replaces the file at path with bytes through FileSystem::writeFileAtomic.
// False when path is empty or the write failed (the old file then stays).
bool saveStoreBytes(FileSystem& fs, const std::string& path, const std::string& bytes);

// Reads and decodes the file at path (at most kStoreReadLimit bytes). An
// empty path, a missing or unreadable file all give an empty document.
StoreDocument readStoreFile(FileSystem& fs, const std::string& path, const StoreFile& file);

// Creates the containing directory (one level, 0755, failure ignored) and
// replaces the file at path with doc through FileSystem::writeFileAtomic.
// False when path is empty or the write failed (the old file then stays).
// doc is taken by value, as for encodeStoreDocument.
bool saveStoreFile(FileSystem& fs, const std::string& path, const StoreFile& file,
                   StoreDocument doc);

// Sets doc's entry name of package packageName to value, or removes it when
// value is "", editing the document in place: a package member that is not
// an object counts as an empty package, a package left empty is removed,
// other packages stay as they are.
void setStoreEntry(StoreDocument* doc, const std::string& packageName, const std::string& name,
                   const std::string& value);

// Copies: the members of a JSON object (empty for any other value), and an
// object of these members.
std::map<std::string, JsonValue> jsonObjectMembers(const JsonValue& value);
JsonValue jsonObjectOf(const std::map<std::string, JsonValue>& members);

}  // namespace risk

#endif  // RISK_STORE_STORE_FILE_H_
