#include "platform/string_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace risk {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
void releasePlain(char* item) { std::free(item); }
int comparePlain(const char* a, const char* b) { return std::strcmp(a, b); }

// Reads exactly length bytes and adds the NUL itself, so from may point into the middle of a
// longer text, as the pieces of splitString do.
char* copyRange(const char* from, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, from, length);
  copy[length] = 0;
  return copy;
}

}  // namespace

StringList* stringListCreateWith(int (*compare)(const char*, const char*),
                                 char* (*duplicate)(const char*), void (*release)(char*)) {
  // Checked once here because append, contains and destroy call these pointers without testing
  // them.
  if (compare == nullptr || duplicate == nullptr || release == nullptr) return nullptr;
  StringList* list = static_cast<StringList*>(std::malloc(sizeof(StringList)));
  if (list == nullptr) return nullptr;
  list->capacity = 0;
  list->count = 0;
  list->items = nullptr;
  list->compare = compare;
  list->duplicate = duplicate;
  list->release = release;
  return list;
}

StringList* stringListCreate() {
  return stringListCreateWith(&comparePlain, &copyString, &releasePlain);
}

bool stringListAppend(StringList* list, const char* item) {
  if (list == nullptr || item == nullptr) return false;
  if (list->count == list->capacity) {
    size_t needed = list->count + 1;
    size_t doubled = list->capacity * 2;
    // The larger of the two is taken because doubling an empty list gives 0: the capacity runs 0,
    // 1, 2, 4, 8.
    size_t capacity = doubled > needed ? doubled : needed;
    // Keeps the byte count passed to realloc from wrapping around to a small block.
    if (capacity > SIZE_MAX / sizeof(char*)) return false;
    // realloc leaves the old block valid when it fails, so its result goes to a temporary first
    // and the list keeps its items. With items still null it acts as malloc.
    char** items = static_cast<char**>(std::realloc(list->items, capacity * sizeof(char*)));
    if (items == nullptr) return false;
    list->items = items;
    list->capacity = capacity;
  }
  char* stored = list->duplicate(item);
  if (stored == nullptr) return false;
  list->items[list->count++] = stored;
  return true;
}

size_t stringListCount(const StringList* list) { return list == nullptr ? 0 : list->count; }

const char* stringListItem(const StringList* list, size_t index) {
  if (list == nullptr || index >= list->count) return nullptr;
  return list->items[index];
}

bool stringListContains(const StringList* list, const char* item) {
  if (list == nullptr || item == nullptr) return false;
  for (size_t i = 0; i < list->count; ++i) {
    if (list->compare(list->items[i], item) == 0) return true;
  }
  return false;
}

bool stringListIsEmpty(const StringList* list) { return list == nullptr || list->count == 0; }

void stringListDestroy(StringList* list) {
  if (list == nullptr) return;
  for (size_t i = 0; i < list->count; ++i) list->release(list->items[i]);
  std::free(list->items);
  std::free(list);
}

char* copyString(const char* text) {
  if (text == nullptr) return nullptr;
  return copyRange(text, std::strlen(text));
}

StringList* splitString(const char* text, char separator) {
  if (text == nullptr) return nullptr;
  StringList* list = stringListCreate();
  if (list == nullptr) return nullptr;
  const char* start = text;
  for (;;) {
    // A separator of 0 means no splitting: strchr would find the terminator itself, and start
    // would then move past the end of the text.
    const char* end = separator != 0 ? std::strchr(start, separator) : nullptr;
    size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
    char* piece = copyRange(start, length);
    bool stored = piece != nullptr && stringListAppend(list, piece);
    // The list holds its own duplicate, so the piece is freed on success and failure alike; free
    // accepts null.
    std::free(piece);
    if (!stored) {
      stringListDestroy(list);
      return nullptr;
    }
    if (end == nullptr) return list;
    start = end + 1;
  }
}

size_t countChar(const char* text, char c) {
  if (text == nullptr) return 0;
  size_t n = 0;
  for (; *text != 0; ++text) {
    if (*text == c) ++n;
  }
  return n;
}

size_t copyToken(char* destination, size_t size, const char* text, char separator) {
  if (text == nullptr) {
    if (destination != nullptr && size > 0) destination[0] = 0;
    return 0;
  }
  size_t length = 0;
  while (text[length] != 0 && text[length] != separator) ++length;
  if (destination != nullptr && size > 0) {
    size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(destination, text, copied);
    destination[copied] = 0;
  }
  // For "ab,cd" with separator ',' and size 2, "a" is stored and 3 is returned, so the caller
  // advances past the whole token even when the copy was cut. With separator 0 the match is the
  // terminator, which must not be stepped over.
  return text[length] == separator && separator != 0 ? length + 1 : length;
}

char* joinStrings(const char* a, const char* b) {
  if (a == nullptr) return copyString(b);
  if (b == nullptr) return copyString(a);
  size_t la = std::strlen(a);
  size_t lb = std::strlen(b);
  char* joined = static_cast<char*>(std::malloc(la + lb + 1));
  if (joined == nullptr) return nullptr;
  std::memcpy(joined, a, la);
  std::memcpy(joined + la, b, lb + 1);
  return joined;
}

char* trimCopy(const char* text) {
  if (text == nullptr) return nullptr;
  while (isSpace(static_cast<unsigned char>(*text))) ++text;
  size_t length = std::strlen(text);
  while (length > 0 && isSpace(static_cast<unsigned char>(text[length - 1]))) --length;
  return copyRange(text, length);
}

// The returned pointer may lie inside the caller's block, so a heap text must be freed through the
// original pointer. Trimming the end first turns all-blank text into an empty string, where the
// leading scan stops at once.
char* trimInPlace(char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  while (length > 0 && isSpace(static_cast<unsigned char>(text[length - 1]))) text[--length] = 0;
  while (isSpace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

char* toLowerCopy(const char* text) { return toLowerInPlace(copyString(text)); }

char* toLowerInPlace(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != 0; ++p) *p = lower(*p);
  return text;
}

const char* findSubstring(const char* text, const char* part) {
  if (text == nullptr || part == nullptr) return nullptr;
  return std::strstr(text, part);
}

bool isAlnumRange(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || from >= to) return false;
  for (const char* p = from; p < to; ++p) {
    if (!isAlnum(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

bool parseInt64(const char* text, int64_t* value) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so a stale ERANGE would otherwise reject a good number.
  errno = 0;
  long long parsed = std::strtoll(text, &end, 10);
  // end == text means no digits were found. strtoll skips leading white space itself, so " 42" is
  // accepted while "42 " fails on the leftover space.
  if (errno == ERANGE || end == text || *end != 0) return false;
  if (value != nullptr) *value = static_cast<int64_t>(parsed);
  return true;
}

size_t hexEncode(const void* data, size_t length, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * length] = 0;
  return 2 * length;
}

long hexDecode(const char* text, size_t textLength, void* out, size_t outCapacity) {
  if (textLength % 2 != 0 || textLength / 2 > outCapacity) return -1;
  unsigned char* bytes = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < textLength; i += 2) {
    int high = hexDigitValue(text[i]);
    int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return -1;
    bytes[i / 2] = static_cast<unsigned char>(high << 4 | low);
  }
  return static_cast<long>(textLength / 2);
}

}  // namespace risk
