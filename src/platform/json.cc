// The JSON value type and json11's exact text form; see json.h.
#include "platform/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace risk {

// ---------------------------------------------------------------------------
// The value type
// ---------------------------------------------------------------------------

namespace {

// getString hands out a reference, so a value of another kind needs some string object to refer
// to. The heap object has no destructor run at exit, so such references stay valid even in code
// that runs during static destruction.
const std::string& emptyString() {
  static const std::string* const kEmpty = new std::string();  // never destroyed
  return *kEmpty;
}

// Shared answer of both operator[] for a missing item. Because indexing a null value yields this
// same null again, lookups chain without checks: v["a"]["b"][0] on an empty object ends here
// instead of failing.
const JsonValue& nullValue() {
  static const JsonValue* const kNull = new JsonValue();  // never destroyed
  return *kNull;
}

}  // namespace

// Builds the empty value of each kind. The string, array and object members are raw storage until
// constructed, hence the placement new; assigning to them here would run on an object that does
// not exist yet. From then on kind_ says which member is alive, and copying, moving and destroy()
// all rely on it.
JsonValue::JsonValue(JsonKind kind) : kind_(kind) {
  switch (kind) {
    case JsonKind::kNull:
      break;
    case JsonKind::kBool:
      b_ = false;
      break;
    case JsonKind::kInt:
      i_ = 0;
      break;
    case JsonKind::kDouble:
      d_ = 0.0;
      break;
    case JsonKind::kString:
      new (&s_) std::string();
      break;
    case JsonKind::kArray:
      new (&a_) Array();
      break;
    case JsonKind::kObject:
      new (&o_) Object();
      break;
    // An out-of-range enum value constructs no member, so the kind must fall back to null or
    // destroy() and the readers would trust a kind with nothing behind it.
    default:
      kind_ = JsonKind::kNull;
      break;  // not a kind
  }
}

// Keeps one representation per number: 5 is stored in i_ like any signed integer, and only a value
// above INT64_MAX, such as 9223372036854775808, sets unsigned_ and goes to u_. operator== depends
// on this split.
JsonValue::JsonValue(unsigned long long u) noexcept : kind_(JsonKind::kInt) {
  if (u > static_cast<unsigned long long>(INT64_MAX)) {
    unsigned_ = true;
    u_ = static_cast<uint64_t>(u);
  } else {
    i_ = static_cast<int64_t>(u);
  }
}

// A null pointer becomes an empty string value, not a JSON null.
JsonValue::JsonValue(const char* text) : kind_(JsonKind::kString) {
  new (&s_) std::string(text != nullptr ? text : "");
}

// Deep copy: nested arrays and objects are copied with all they contain. If an allocation throws,
// the constructor has not finished, so no destructor runs on the half-made value.
JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_), unsigned_(other.unsigned_) {
  switch (other.kind_) {
    case JsonKind::kString:
      new (&s_) std::string(other.s_);
      break;
    case JsonKind::kArray:
      new (&a_) Array(other.a_);
      break;
    case JsonKind::kObject:
      new (&o_) Object(other.o_);
      break;
    default:
      copyScalar(other);
      break;
  }
}

// The copy is finished before *this is touched, so an allocation failure leaves the old value
// intact, and assigning a value from one of its own children works. The old content is released
// when the local copy goes out of scope.
JsonValue& JsonValue::operator=(const JsonValue& other) {
  JsonValue copy(other);
  swap(copy);
  return *this;
}

// For v = std::move(*v.item(0)) the child is first taken out into a local, then swapped in; the
// old array, which still contains the emptied child, is destroyed only with that local at the end
// of the block.
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    JsonValue taken(std::move(other));  // other may live inside *this
    swap(taken);
  }
  return *this;
}

// Copies only the payload of bool, integer and double; null has none. It does not set kind_ or
// unsigned_, which remain the caller's job, and it must not be relied on for strings, arrays or
// objects, which it silently skips.
void JsonValue::copyScalar(const JsonValue& other) noexcept {
  switch (other.kind_) {
    case JsonKind::kBool:
      b_ = other.b_;
      break;
    case JsonKind::kInt:
      if (other.unsigned_) {
        u_ = other.u_;
      } else {
        i_ = other.i_;
      }
      break;
    case JsonKind::kDouble:
      d_ = other.d_;
      break;
    default:
      break;
  }
}

// Ends the lifetime of whichever member is alive. Resetting the kind to null makes a second call
// harmless and leaves the storage ready for moveFrom to construct into.
void JsonValue::destroy() noexcept {
  switch (kind_) {
    case JsonKind::kString:
      s_.~basic_string();
      break;
    case JsonKind::kArray:
      a_.~Array();
      break;
    case JsonKind::kObject:
      o_.~Object();
      break;
    default:
      break;
  }
  kind_ = JsonKind::kNull;
  unsigned_ = false;
}

// Precondition: *this holds no live string, array or object, since the new member is constructed
// over the storage without destroying anything. Afterwards other is null.
void JsonValue::moveFrom(JsonValue& other) noexcept {
  switch (other.kind_) {
    case JsonKind::kString:
      new (&s_) std::string(std::move(other.s_));
      break;
    case JsonKind::kArray:
      new (&a_) Array(std::move(other.a_));
      break;
    case JsonKind::kObject:
      new (&o_) Object(std::move(other.o_));
      break;
    default:
      copyScalar(other);
      break;
  }
  kind_ = other.kind_;
  unsigned_ = other.unsigned_;
  // A moved-from string or container is still a live object, so it has to be destroyed before
  // other can become null. This comes last because kind_ and unsigned_ are read from other just
  // above and destroy() resets them.
  other.destroy();
}

// A three-way move through held. The order matters: each moveFrom writes into a value that the
// step before has emptied. Nothing is allocated, so it can serve as the final step of the
// assignments and of jsonParse that cannot fail.
void JsonValue::swap(JsonValue& other) noexcept {
  if (this == &other) return;
  JsonValue held(std::move(*this));
  moveFrom(other);
  other.moveFrom(held);
}

bool JsonValue::getBool(bool fallback) const { return isBool() ? b_ : fallback; }

// A number above INT64_MAX gives the fallback instead of wrapping to a negative one. There is no
// conversion from doubles either: 3.0 stored as a double also gives the fallback.
int64_t JsonValue::getInt64(int64_t fallback) const {
  return isInt() && !unsigned_ ? i_ : fallback;
}

// Accepts both integer forms but no negative numbers: -1 gives the fallback, not
// 18446744073709551615.
uint64_t JsonValue::getUint64(uint64_t fallback) const {
  if (!isInt()) return fallback;
  if (unsigned_) return u_;
  return i_ >= 0 ? static_cast<uint64_t>(i_) : fallback;
}

// Integers are converted, and above 2^53 in magnitude that may round: 9007199254740993 comes back
// as 9007199254740992.
double JsonValue::getDouble(double fallback) const {
  if (isDouble()) return d_;
  if (isInt()) return unsigned_ ? static_cast<double>(u_) : static_cast<double>(i_);
  return fallback;
}

const std::string& JsonValue::getString() const { return isString() ? s_ : emptyString(); }

// Counts array items or object members. Every other kind, strings included, has size 0.
size_t JsonValue::size() const {
  if (isArray()) return a_.size();
  if (isObject()) return o_.size();
  return 0;
}

// A null value turns into an array on the first push; any other kind that is not an array is left
// as it is and the call returns false. The item is taken by value, so pushing a copy of one of the
// array's own elements is fine.
bool JsonValue::push(JsonValue item) {
  if (isNull()) *this = JsonValue(JsonKind::kArray);
  if (!isArray()) return false;
  a_.push_back(std::move(item));
  return true;
}

JsonValue* JsonValue::item(size_t index) {
  return isArray() && index < a_.size() ? &a_[index] : nullptr;
}

const JsonValue* JsonValue::item(size_t index) const {
  return isArray() && index < a_.size() ? &a_[index] : nullptr;
}

JsonValue* JsonValue::find(const std::string& key) {
  if (!isObject()) return nullptr;
  auto it = o_.find(key);
  return it != o_.end() ? &it->second : nullptr;
}

const JsonValue* JsonValue::find(const std::string& key) const {
  if (!isObject()) return nullptr;
  auto it = o_.find(key);
  return it != o_.end() ? &it->second : nullptr;
}

// Like push, this turns a null value into an object, and it replaces the value of an existing key.
// The returned pointer refers to the stored member, so a caller can go on filling a nested value
// in place; it is null when this is neither null nor an object.
JsonValue* JsonValue::set(std::string key, JsonValue value) {
  if (isNull()) *this = JsonValue(JsonKind::kObject);
  if (!isObject()) return nullptr;
  return &o_.insert_or_assign(std::move(key), std::move(value)).first->second;
}

// True only when a member was actually removed; a missing key and a value that is not an object
// both give false.
bool JsonValue::erase(const std::string& key) { return isObject() && o_.erase(key) != 0; }

const JsonValue& JsonValue::operator[](size_t index) const {
  const JsonValue* v = item(index);
  return v != nullptr ? *v : nullValue();
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  const JsonValue* v = find(key);
  return v != nullptr ? *v : nullValue();
}

// Kinds must match first, so the integer 1 and the double 1.0 are not equal. Arrays and objects
// compare recursively through their elements, and a double NaN is unequal even to itself, as usual
// for floating point.
bool JsonValue::operator==(const JsonValue& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case JsonKind::kNull:
      return true;
    case JsonKind::kBool:
      return b_ == other.b_;
    case JsonKind::kInt:
      // The flag marks numbers above INT64_MAX, which i_ cannot hold, so differing flags already
      // mean different numbers.
      if (unsigned_ != other.unsigned_) return false;
      return unsigned_ ? u_ == other.u_ : i_ == other.i_;
    case JsonKind::kDouble:
      return d_ == other.d_;
    case JsonKind::kString:
      return s_ == other.s_;
    case JsonKind::kArray:
      return a_ == other.a_;
    case JsonKind::kObject:
      return o_ == other.o_;
  }
  return false;
}

namespace {

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// The bytes the string writer must look at: those it escapes, and 0xE2,
// which starts the UTF-8 forms of U+2028 and U+2029. Every other byte is
// copied as it is.
struct EscapeTable {
  bool look[256];
  constexpr EscapeTable() : look() {
    for (int c = 0; c < 0x20; ++c) look[c] = true;
    look[static_cast<unsigned char>('"')] = true;
    look[static_cast<unsigned char>('\\')] = true;
    look[0xe2] = true;
  }
};
constexpr EscapeTable kEscapeTable;

// True when the bytes are copied into the text unchanged.
bool isPlainText(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (kEscapeTable.look[static_cast<unsigned char>(*p)]) return false;
  }
  return true;
}

// Appends the quoted forms of plain texts a and b, as "a": "b" (b null:
// only "a"), with one append.
void appendQuoted(const std::string& a, const std::string* b, std::string& out) {
  const size_t at = out.size();
  const size_t size = a.size() + 2 + (b != nullptr ? b->size() + 4 : 0);
  out.append(size, '"');
  char* p = &out[at + 1];
  std::memcpy(p, a.data(), a.size());
  if (b == nullptr) return;
  p += a.size() + 1;
  *p++ = ':';
  *p++ = ' ';
  std::memcpy(p + 1, b->data(), b->size());
}

void dumpString(const char* begin, const char* end, std::string& out) {
  out += '"';
  const char* run = begin;  // start of bytes not yet copied
  for (const char* p = begin; p < end; ++p) {
    if (!kEscapeTable.look[static_cast<unsigned char>(*p)]) continue;
    const unsigned char ch = static_cast<unsigned char>(*p);
    const char* escape = nullptr;
    char buf[8];
    size_t skip = 0;
    switch (ch) {
      case '\\':
        escape = "\\\\";
        break;
      case '"':
        escape = "\\\"";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        if (ch <= 0x1f) {
          std::snprintf(buf, sizeof buf, "\\u%04x", ch);
          escape = buf;
        } else if (ch == 0xe2 && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0x80 &&
                   (static_cast<unsigned char>(p[2]) == 0xa8 ||
                    static_cast<unsigned char>(p[2]) == 0xa9)) {
          escape = static_cast<unsigned char>(p[2]) == 0xa8 ? "\\u2028" : "\\u2029";
          skip = 2;
        }
        break;
    }
    if (escape == nullptr) continue;
    out.append(run, p);
    out += escape;
    p += skip;
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

void dumpValue(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonKind::kNull:
      out += "null";
      return;
    case JsonKind::kBool:
      out += value.getBool() ? "true" : "false";
      return;
    case JsonKind::kInt: {
      const uint64_t u = value.getUint64();
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        out += std::to_string(static_cast<unsigned long long>(u));
      } else {
        out += std::to_string(static_cast<long long>(value.getInt64()));
      }
      return;
    }
    case JsonKind::kDouble: {
      const double d = value.getDouble();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      out += buf;
      return;
    }
    case JsonKind::kString: {
      const std::string& s = value.getString();
      if (isPlainText(s.data(), s.data() + s.size())) {
        appendQuoted(s, nullptr, out);
      } else {
        dumpString(s.data(), s.data() + s.size(), out);
      }
      return;
    }
    case JsonKind::kArray: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : *value.array()) {
        if (!first) out += ", ";
        first = false;
        dumpValue(item, out);
      }
      out += ']';
      return;
    }
    case JsonKind::kObject: {
      // std::map orders std::string keys by unsigned byte comparison, each
      // key once: exactly the order the text needs.
      out += '{';
      bool first = true;
      for (const auto& member : *value.object()) {
        if (!first) out += ", ";
        first = false;
        const std::string& key = member.first;
        const bool plainKey = isPlainText(key.data(), key.data() + key.size());
        const std::string* text = member.second.bytes();
        if (plainKey && text != nullptr && isPlainText(text->data(), text->data() + text->size())) {
          appendQuoted(key, text, out);  // "key": "text", the common member
          continue;
        }
        if (plainKey) {
          appendQuoted(key, nullptr, out);
        } else {
          dumpString(key.data(), key.data() + key.size(), out);
        }
        out += ": ";
        dumpValue(member.second, out);
      }
      out += '}';
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Parsing: a recursive descent that follows json11's grammar and limits.
// ---------------------------------------------------------------------------

class Parser {
 public:
  // Holds only a reference to the text, which must outlive the parser. i_ is the next unread byte
  // and never exceeds n_, so n_ - i_ cannot wrap.
  explicit Parser(const std::string& text) : text_(text), n_(text.size()) {}

  // Exactly one value may be present, with white space around it: "1 2" and an empty text both
  // fail. On failure *out may hold a partly built value, which the caller has to discard.
  bool parseDocument(JsonValue* out) {
    if (!parseValue(0, out)) return false;
    skipWhitespace();
    return i_ == n_;
  }

 private:
  // The byte at position i, or 0 past the end (as std::string's terminator).
  char at(size_t i) const { return i < n_ ? text_[i] : '\0'; }

  void skipWhitespace() {
    while (i_ < n_) {
      const char c = text_[i_];
      if (c != ' ' && c != '\r' && c != '\n' && c != '\t') break;
      ++i_;
    }
  }

  // Next byte after white space; false at the end of the input.
  bool nextToken(char* ch) {
    skipWhitespace();
    if (i_ == n_) return false;
    *ch = text_[i_++];
    return true;
  }

  // Does not look at what follows the word. In "truex" the word is accepted and the x is then
  // rejected by whoever reads the next token.
  bool expectWord(const char* rest) {  // the first letter is already consumed
    const size_t len = std::strlen(rest);
    if (n_ - i_ < len || text_.compare(i_, len, rest) != 0) return false;
    i_ += len;
    return true;
  }

  // The outermost value has depth 0 and each array or object adds one for its contents. A value at
  // depth kJsonMaxDepth is still accepted, one deeper fails; this bounds the recursion and so the
  // stack that nested input can use.
  bool parseValue(int depth, JsonValue* out) {
    if (depth > kJsonMaxDepth) return false;
    char ch;
    if (!nextToken(&ch)) return false;
    if (ch == '-' || (ch >= '0' && ch <= '9')) {
      // Gives the byte back, since parseNumber needs to see the sign or first digit itself.
      --i_;
      return parseNumber(out);
    }
    switch (ch) {
      case 't':
        if (!expectWord("rue")) return false;
        *out = JsonValue(true);
        return true;
      case 'f':
        if (!expectWord("alse")) return false;
        *out = JsonValue(false);
        return true;
      case 'n':
        if (!expectWord("ull")) return false;
        *out = JsonValue();
        return true;
      case '"': {
        std::string s;
        if (!parseString(&s)) return false;
        *out = JsonValue(std::move(s));
        return true;
      }
      case '[':
        return parseArray(depth, out);
      case '{':
        return parseObject(depth, out);
      default:
        return false;
    }
  }

  bool parseArray(int depth, JsonValue* out) {
    *out = JsonValue(JsonKind::kArray);
    JsonValue::Array& items = *out->array();
    char ch;
    if (!nextToken(&ch)) return false;
    if (ch == ']') return true;
    // The byte belongs to the first element, so it is returned for parseValue to read. After a
    // comma no such check for ] is made, which is why [1,] fails: parseValue finds ] where a value
    // must start.
    --i_;
    for (;;) {
      // The element is parsed in place at the end of the array. The reference stays good during
      // the recursive call, because that call can only add to the element's own contents, not to
      // this array.
      items.emplace_back();
      if (!parseValue(depth + 1, &items.back())) return false;
      if (!nextToken(&ch)) return false;
      if (ch == ']') return true;
      if (ch != ',') return false;
    }
  }

  bool parseObject(int depth, JsonValue* out) {
    *out = JsonValue(JsonKind::kObject);
    JsonValue::Object& members = *out->object();
    char ch;
    if (!nextToken(&ch)) return false;
    if (ch == '}') return true;
    for (;;) {
      if (ch != '"') return false;
      std::string key;
      if (!parseString(&key)) return false;
      if (!nextToken(&ch) || ch != ':') return false;
      JsonValue member;
      if (!parseValue(depth + 1, &member)) return false;
      // Members written by jsonDump come in key order: one that sorts after
      // the last goes in at the end with a single comparison.
      if (!members.empty() && std::prev(members.end())->first < key) {
        members.emplace_hint(members.end(), std::move(key), std::move(member));
      } else {
        members.insert_or_assign(std::move(key), std::move(member));  // the later member wins
      }
      if (!nextToken(&ch)) return false;
      if (ch == '}') return true;
      if (ch != ',') return false;
      if (!nextToken(&ch)) return false;
    }
  }

  // Appends one code point as UTF-8 of one to four bytes; U+20AC, for instance, becomes E2 82 AC.
  // A negative value appends nothing, which lets parseString flush its held escape without first
  // checking that there is one. Surrogates are not filtered: a lone D800 is written as ED A0 80.
  static void encodeUtf8(long pt, std::string& out) {
    if (pt < 0) return;
    if (pt < 0x80) {
      out += static_cast<char>(pt);
    } else if (pt < 0x800) {
      out += static_cast<char>((pt >> 6) | 0xC0);
      out += static_cast<char>((pt & 0x3F) | 0x80);
    } else if (pt < 0x10000) {
      out += static_cast<char>((pt >> 12) | 0xE0);
      out += static_cast<char>(((pt >> 6) & 0x3F) | 0x80);
      out += static_cast<char>((pt & 0x3F) | 0x80);
    } else {
      out += static_cast<char>((pt >> 18) | 0xF0);
      out += static_cast<char>(((pt >> 12) & 0x3F) | 0x80);
      out += static_cast<char>(((pt >> 6) & 0x3F) | 0x80);
      out += static_cast<char>((pt & 0x3F) | 0x80);
    }
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // After the opening quote. An escaped high surrogate is held back until the
  // next byte shows whether an escaped low surrogate completes the pair.
  bool parseString(std::string* out) {
    long pendingEscape = -1;
    for (;;) {
      if (i_ == n_) return false;
      const char ch = text_[i_++];
      if (ch == '"') {
        encodeUtf8(pendingEscape, *out);
        return true;
      }
      // Raw control characters are refused inside strings; they have to arrive as escapes.
      if (static_cast<unsigned char>(ch) <= 0x1f) return false;
      if (ch != '\\') {
        encodeUtf8(pendingEscape, *out);
        pendingEscape = -1;
        // Copy the run of plain bytes in one go.
        size_t j = i_;
        while (j < n_) {
          const unsigned char c = static_cast<unsigned char>(text_[j]);
          if (c == '"' || c == '\\' || c <= 0x1f) break;
          ++j;
        }
        out->push_back(ch);
        out->append(text_, i_, j - i_);
        i_ = j;
        continue;
      }
      if (i_ == n_) return false;
      const char esc = text_[i_++];
      if (esc == 'u') {
        // All four digits must be present before they are read, which also keeps the loop below
        // inside the text.
        if (n_ - i_ < 4) return false;
        long cp = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = hexDigit(text_[i_ + k]);
          if (d < 0) return false;
          cp = (cp << 4) | d;
        }
        i_ += 4;
        // Each half contributes ten bits above 0x10000. For D83D followed by DE00: 0x3D shifted
        // left by 10 is 0xF400, with 0x200 added 0xF600, and plus 0x10000 gives U+1F600. The
        // largest pair gives 0x10FFFF.
        if (pendingEscape >= 0xD800 && pendingEscape <= 0xDBFF && cp >= 0xDC00 && cp <= 0xDFFF) {
          encodeUtf8((((pendingEscape - 0xD800) << 10) | (cp - 0xDC00)) + 0x10000, *out);
          pendingEscape = -1;
        } else {
          encodeUtf8(pendingEscape, *out);
          // Anything that does not complete a pair is held in its turn: after two high surrogates
          // in a row the first is written alone and the second may still find its low half.
          pendingEscape = cp;
        }
        continue;
      }
      encodeUtf8(pendingEscape, *out);
      pendingEscape = -1;
      switch (esc) {
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case '"':
        case '\\':
        case '/':
          out->push_back(esc);
          break;
        default:
          return false;
      }
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Integers become 64-bit values (signed, else unsigned, else a double when
  // even that overflows); numbers with a fraction or exponent are doubles.
  bool parseNumber(JsonValue* out) {
    const size_t start = i_;
    bool negative = false;
    if (at(i_) == '-') {
      negative = true;
      ++i_;
    }
    if (at(i_) == '0') {
      ++i_;
      if (isDigit(at(i_))) return false;  // leading zeros are not JSON
    } else if (at(i_) >= '1' && at(i_) <= '9') {
      while (isDigit(at(i_))) ++i_;
    } else {
      return false;
    }
    bool integral = true;
    if (at(i_) == '.') {
      integral = false;
      ++i_;
      // At least one digit is required after the point, and likewise after the exponent mark, so
      // "1." and "1e+" fail.
      if (!isDigit(at(i_))) return false;
      while (isDigit(at(i_))) ++i_;
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
      integral = false;
      ++i_;
      if (at(i_) == '+' || at(i_) == '-') ++i_;
      if (!isDigit(at(i_))) return false;
      while (isDigit(at(i_))) ++i_;
    }
    if (integral) {
      // Accumulate the magnitude with overflow detection.
      uint64_t magnitude = 0;
      bool overflow = false;
      for (size_t k = start + (negative ? 1 : 0); k < i_; ++k) {
        const uint64_t digit = static_cast<uint64_t>(text_[k] - '0');
        // Tests before multiplying, so the product never wraps. With magnitude 1844674407370955161
        // a next digit 5 still passes and gives UINT64_MAX, while a 6 lowers the limit to
        // 1844674407370955160 and counts as overflow.
        if (magnitude > (UINT64_MAX - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      // Integers that fit neither 64-bit form leave this block and are converted as doubles below,
      // losing precision: 18446744073709551616 because of the overflow, -9223372036854775809
      // because it lies below INT64_MIN.
      if (!overflow) {
        if (!negative) {
          if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
            *out = JsonValue(static_cast<long long>(magnitude));
          } else {
            *out = JsonValue(static_cast<unsigned long long>(magnitude));
          }
          return true;
        }
        // The negative range reaches one further than the positive. The subtraction is done
        // unsigned, where wrapping is defined: for 9223372036854775808 it gives the same bit
        // pattern, which as a signed value is INT64_MIN.
        if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
          *out = JsonValue(static_cast<long long>(0 - magnitude));
          return true;
        }
      }
    }
    // The number text is followed by a non-number byte or the terminator, so
    // strtod stops exactly at i_.
    *out = JsonValue(std::strtod(text_.c_str() + start, nullptr));
    return true;
  }

  const std::string& text_;
  const size_t n_;
  size_t i_ = 0;
};

}  // namespace

std::string jsonDump(const JsonValue& value) { return jsonDump(value, 0); }

std::string jsonDump(const JsonValue& value, size_t expectedSize) {
  try {
    std::string out;
    try {
      out.reserve(expectedSize);
    } catch (...) {  // only a hint: grow as needed instead
    }
    dumpValue(value, out);
    return out;
  } catch (...) {  // allocation failure
    return std::string();
  }
}

// Parses into a local value and touches *out only at the end, so text may even be a string held
// inside *out. On any failure *out becomes null rather than a partial result. A null out is
// allowed and turns the call into a pure syntax check.
bool jsonParse(const std::string& text, JsonValue* out) {
  bool ok = false;
  JsonValue result;
  try {
    Parser parser(text);
    ok = parser.parseDocument(&result);
  } catch (...) {  // allocation failure
    ok = false;
  }
  if (out != nullptr) {
    if (ok) {
      // swap cannot throw, which matters because this runs outside the try block.
      out->swap(result);
    } else {
      *out = JsonValue();
    }
  }
  return ok;
}

// If the copy fails, the result is still a string value, only empty, so callers can count on the
// kind but cannot tell this case from empty input.
JsonValue jsonString(const std::string& bytes) {
  try {
    return JsonValue(bytes);
  } catch (...) {  // allocation failure
    return JsonValue(JsonKind::kString);
  }
}

// Returns a copy that is independent of the value, unlike getString's reference. A value that is
// not a string gives an empty result, the same as a failed allocation.
std::string jsonStringBytes(const JsonValue& value) {
  try {
    return value.getString();
  } catch (...) {  // allocation failure
    return std::string();
  }
}

}  // namespace risk
