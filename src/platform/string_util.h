// StringList and the string routines of the readers and collectors. Texts
// are NUL-terminated byte strings; functions that return text return a heap
// copy (malloc) that the caller frees, unless stated otherwise. White space
// is the C locale's (space, \t, \n, \v, \f, \r); letters are ASCII. All
// functions are re-entrant; a StringList belongs to one thread at a time.
#ifndef RISK_PLATFORM_STRING_UTIL_H_
#define RISK_PLATFORM_STRING_UTIL_H_

#include <cstddef>
#include <cstdint>

namespace risk {

// A growable list of owned text items with the three functions chosen at
// creation: compare (0 for equal), duplicate (makes the stored copy) and
// release (frees a stored item).
struct StringList {
  size_t capacity;
  size_t count;
  char** items;
  int (*compare)(const char* a, const char* b);
  char* (*duplicate)(const char* item);
  void (*release)(char* item);
};

// The plain list: byte-wise comparison, string duplication, free. Null when
// allocation fails.
StringList* stringListCreate();
StringList* stringListCreateWith(int (*compare)(const char*, const char*),
                                 char* (*duplicate)(const char*), void (*release)(char*));
// Stores duplicate(item). Doubles the capacity when full. False (list
// unchanged) for a null list or item or when allocation fails.
bool stringListAppend(StringList* list, const char* item);
size_t stringListCount(const StringList* list);
// The stored item, or null when index is out of range.
const char* stringListItem(const StringList* list, size_t index);
bool stringListContains(const StringList* list, const char* item);
// True for a missing list too.
bool stringListIsEmpty(const StringList* list);
// Releases every item, then the list. Accepts null.
void stringListDestroy(StringList* list);

// Heap copy of text; null for null or when allocation fails.
char* copyString(const char* text);
// Plain list of the pieces between separators, empty pieces included
// (n separators give n + 1 items); null for null text.
StringList* splitString(const char* text, char separator);
size_t countChar(const char* text, char c);
// Copies text up to the first separator (or all of it), cut to size - 1
// characters and NUL-terminated. Returns the length of the whole token, plus
// one when a separator ended it, so that text + result is the next token.
size_t copyToken(char* destination, size_t size, const char* text, char separator);
// a followed by b; a copy of the other when one is null; null when both are.
char* joinStrings(const char* a, const char* b);
// Copy without leading and trailing white space; null for null.
char* trimCopy(const char* text);
// Cuts trailing white space in place; returns the text past the leading
// white space (null for null).
char* trimInPlace(char* text);
char* toLowerCopy(const char* text);
char* toLowerInPlace(char* text);
// First occurrence of part in text, or null; an empty part matches at the
// start.
const char* findSubstring(const char* text, const char* part);
// True when [from, to) is non-empty and holds only ASCII letters and digits.
bool isAlnumRange(const char* from, const char* to);
// Decimal conversion (optional sign); true when the whole text was consumed
// and the value fits. *value is written only on success.
bool parseInt64(const char* text, int64_t* value);
// The value of one hexadecimal digit (either case), or -1 for any other
// character. Inline: the maps readers call it for every address digit.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Lowercase hexadecimal of length bytes into out (2 * length + 1 bytes with
// the NUL). Returns 2 * length.
size_t hexEncode(const void* data, size_t length, char* out);
// Decodes textLength hexadecimal digits (either case) into out. The number
// of bytes, or -1 on an odd length, a non-hexadecimal character or when
// outCapacity is too small.
long hexDecode(const char* text, size_t textLength, void* out, size_t outCapacity);

}  // namespace risk

#endif  // RISK_PLATFORM_STRING_UTIL_H_
