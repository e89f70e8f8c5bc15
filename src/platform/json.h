// The system's JSON: its own value type (JsonValue), and text written exactly
// as json11 writes it and parsed as json11 parses it. Every JSON producer and
// parser of the system goes through this module.
//
// Writing: null, true/false, integers in plain decimal (64-bit included),
// other numbers with "%.17g" (NaN and infinities as null), strings escaped
// byte by byte (\\ \" \b \f \n \r \t, other bytes below 0x20 as \u00xx, the
// UTF-8 forms of U+2028/U+2029 as \u2028/\u2029, every other byte unchanged,
// invalid or modified UTF-8 included), arrays "[a, b]", objects
// {"k": v, "l": w} with keys in ascending unsigned byte order. No other white
// space, no trailing newline.
//
// Parsing: standard JSON only (no comments, nothing but white space after the
// value); a raw byte 0x00..0x1F inside a string fails; other string bytes pass
// through unchecked; \uXXXX decodes to UTF-8 (a surrogate pair to one
// four-byte character, a lone surrogate to its three-byte form); a repeated key
// keeps the later member; nesting deeper than kJsonMaxDepth fails. The parser
// is our own recursive descent with an explicit depth bound, so hostile input
// cannot overflow the stack.
//
// Nothing here throws on misuse: asking a value for the wrong kind gives the
// caller's fallback (or null / nullptr), editing a value of the wrong kind
// does nothing and says so. Only allocation failure can throw (std::bad_alloc
// out of the standard containers); jsonDump and jsonParse catch it and report
// an empty result.
//
// A JsonValue owns its whole tree; copies are deep and independent, moves are
// cheap (no element is copied). It is not synchronised: one thread edits a
// value at a time, any number may read one that nobody edits.
#ifndef RISK_PLATFORM_JSON_H_
#define RISK_PLATFORM_JSON_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace risk {

// The kinds of JSON value. kInt holds every whole number from INT64_MIN to
// UINT64_MAX exactly (written in plain decimal); kDouble any other number.
enum class JsonKind : uint8_t {
  kNull,
  kBool,
  kInt,
  kDouble,
  kString,
  kArray,
  kObject,
};

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  // Keys are byte strings; std::string's ordering is unsigned byte order,
  // which is the order the writer emits.
  using Object = std::map<std::string, JsonValue>;

  // null
  JsonValue() noexcept : kind_(JsonKind::kNull) {}
  JsonValue(std::nullptr_t) noexcept : kind_(JsonKind::kNull) {}
  // The zero value of a kind: null, false, 0, 0.0, "", [] or {}.
  explicit JsonValue(JsonKind kind);

  JsonValue(bool b) noexcept : kind_(JsonKind::kBool) { b_ = b; }
  JsonValue(int i) noexcept : JsonValue(static_cast<long long>(i)) {}
  JsonValue(long i) noexcept : JsonValue(static_cast<long long>(i)) {}
  JsonValue(long long i) noexcept : kind_(JsonKind::kInt) { i_ = static_cast<int64_t>(i); }
  JsonValue(unsigned i) noexcept : JsonValue(static_cast<unsigned long long>(i)) {}
  JsonValue(unsigned long i) noexcept : JsonValue(static_cast<unsigned long long>(i)) {}
  JsonValue(unsigned long long u) noexcept;
  JsonValue(double d) noexcept : kind_(JsonKind::kDouble) { d_ = d; }

  // A string of exactly these bytes (NUL bytes included).
  JsonValue(std::string bytes) noexcept : kind_(JsonKind::kString) {
    new (&s_) std::string(std::move(bytes));
  }
  // A NUL-terminated text; nullptr gives "". (Without this overload a string
  // literal would become a bool.)
  JsonValue(const char* text);
  // Any other pointer would silently become a bool.
  template <typename T>
  JsonValue(const T* pointer) = delete;
  JsonValue(Array items) noexcept : kind_(JsonKind::kArray) { new (&a_) Array(std::move(items)); }
  JsonValue(Object members) noexcept : kind_(JsonKind::kObject) {
    new (&o_) Object(std::move(members));
  }

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept { moveFrom(other); }
  // Both assignments are safe when other lives inside *this (a member or an
  // item of this value): other is copied or moved out before *this changes.
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue() { destroy(); }

  void swap(JsonValue& other) noexcept;

  JsonKind kind() const { return kind_; }
  bool isNull() const { return kind_ == JsonKind::kNull; }
  bool isBool() const { return kind_ == JsonKind::kBool; }
  bool isInt() const { return kind_ == JsonKind::kInt; }
  bool isDouble() const { return kind_ == JsonKind::kDouble; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return kind_ == JsonKind::kString; }
  bool isArray() const { return kind_ == JsonKind::kArray; }
  bool isObject() const { return kind_ == JsonKind::kObject; }

  // Typed getters: the value when it is of that kind and fits, else the
  // fallback. No conversion between kinds except that getDouble also reads
  // integers (rounded to the nearest double).
  bool getBool(bool fallback = false) const;
  // Integers from INT64_MIN to INT64_MAX.
  int64_t getInt64(int64_t fallback = 0) const;
  // Integers from 0 to UINT64_MAX.
  uint64_t getUint64(uint64_t fallback = 0) const;
  double getDouble(double fallback = 0.0) const;
  // The bytes of a string; "" for any other kind.
  const std::string& getString() const;

  // Direct access to what the value holds, nullptr for any other kind. Edits
  // through these pointers go straight into the value (no copy).
  std::string* bytes() { return isString() ? &s_ : nullptr; }
  const std::string* bytes() const { return isString() ? &s_ : nullptr; }
  Array* array() { return isArray() ? &a_ : nullptr; }
  const Array* array() const { return isArray() ? &a_ : nullptr; }
  Object* object() { return isObject() ? &o_ : nullptr; }
  const Object* object() const { return isObject() ? &o_ : nullptr; }

  // Number of array items or object members; 0 for any other kind.
  size_t size() const;

  // Arrays. A null value becomes an empty array first; push on any other
  // kind does nothing and returns false.
  bool push(JsonValue item);
  // Item i, or nullptr when out of range or not an array.
  JsonValue* item(size_t index);
  const JsonValue* item(size_t index) const;

  // Objects. find: the member, or nullptr when absent or not an object.
  JsonValue* find(const std::string& key);
  const JsonValue* find(const std::string& key) const;
  // Sets key to value (replacing an existing member) and returns the member
  // as stored. A null value becomes an empty object first; any other kind is
  // left alone and nullptr returned.
  JsonValue* set(std::string key, JsonValue value);
  // Removes the member; false when there was none or this is not an object.
  bool erase(const std::string& key);

  // Read-only lookups that never fail: the item or member, or a null value.
  const JsonValue& operator[](size_t index) const;
  const JsonValue& operator[](const std::string& key) const;

  // Same kind and equal contents (integers compare exactly, doubles with ==,
  // so NaN differs from itself).
  bool operator==(const JsonValue& other) const;
  bool operator!=(const JsonValue& other) const { return !(*this == other); }

 private:
  // Copies a null, bool, int or double held by other (the kind is set by
  // the caller).
  void copyScalar(const JsonValue& other) noexcept;
  void destroy() noexcept;
  // Takes other's content; other becomes null.
  void moveFrom(JsonValue& other) noexcept;

  JsonKind kind_;
  // kInt only: the value is u_ (above INT64_MAX) rather than i_.
  bool unsigned_ = false;
  union {
    bool b_;
    int64_t i_;
    uint64_t u_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

inline void swap(JsonValue& a, JsonValue& b) noexcept { a.swap(b); }

// Deepest value nesting the parser accepts: the top-level value is at depth 0
// and the members of a container one deeper than the container; a value
// deeper than this fails the parse.
constexpr int kJsonMaxDepth = 200;

// json11's text of the value (no white space but ": " and ", "). "" only if
// the text could not be built (allocation failure).
std::string jsonDump(const JsonValue& value);
// The same, with room for expectedSize bytes made first (a caller that knows
// about how long the text will be saves the growing and copying).
std::string jsonDump(const JsonValue& value, size_t expectedSize);
// Parses standard JSON; false (and *out null) on any error, on trailing text
// and on nesting deeper than kJsonMaxDepth levels.
bool jsonParse(const std::string& text, JsonValue* out);
// A JSON string value holding exactly these bytes (NUL bytes included).
JsonValue jsonString(const std::string& bytes);
// The bytes of a string value; "" for any other kind of value.
std::string jsonStringBytes(const JsonValue& value);

}  // namespace risk

#endif  // RISK_PLATFORM_JSON_H_
