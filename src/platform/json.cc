// JSON text in json11's exact form over jsoncpp values; see json.h.
#include "platform/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace risk {
namespace {

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void dumpString(const char* begin, const char* end, std::string& out) {
  out += '"';
  const char* run = begin;  // start of bytes not yet copied
  for (const char* p = begin; p < end; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    const char* escape = nullptr;
    char buf[8];
    size_t skip = 0;
    switch (ch) {
      case '\\': escape = "\\\\"; break;
      case '"': escape = "\\\""; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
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
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      return;
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      return;
    case Json::intValue:
      out += std::to_string(static_cast<long long>(value.asInt64()));
      return;
    case Json::uintValue:
      out += std::to_string(static_cast<unsigned long long>(value.asUInt64()));
      return;
    case Json::realValue: {
      const double d = value.asDouble();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      out += buf;
      return;
    }
    case Json::stringValue: {
      const char* b = nullptr;
      const char* e = nullptr;
      if (!value.getString(&b, &e)) b = e = nullptr;
      dumpString(b, e, out);
      return;
    }
    case Json::arrayValue: {
      out += '[';
      const Json::ArrayIndex n = value.size();
      for (Json::ArrayIndex i = 0; i < n; ++i) {
        if (i != 0) out += ", ";
        dumpValue(value[i], out);
      }
      out += ']';
      return;
    }
    case Json::objectValue: {
      // jsoncpp keeps members in a map ordered by memcmp of the key bytes,
      // then by length: ascending unsigned byte order, each key once.
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        const char* kend = nullptr;
        const char* k = it.memberName(&kend);
        if (k == nullptr) k = kend = "";
        dumpString(k, kend, out);
        out += ": ";
        dumpValue(*it, out);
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
  explicit Parser(const std::string& text) : text_(text), n_(text.size()) {}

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

  bool expectWord(const char* rest) {  // the first letter is already consumed
    const size_t len = std::strlen(rest);
    if (n_ - i_ < len || text_.compare(i_, len, rest) != 0) return false;
    i_ += len;
    return true;
  }

  bool parseValue(int depth, JsonValue* out) {
    if (depth > kJsonMaxDepth) return false;
    char ch;
    if (!nextToken(&ch)) return false;
    if (ch == '-' || (ch >= '0' && ch <= '9')) {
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
        *out = JsonValue(Json::nullValue);
        return true;
      case '"': {
        std::string s;
        if (!parseString(&s)) return false;
        *out = jsonString(s);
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
    *out = JsonValue(Json::arrayValue);
    char ch;
    if (!nextToken(&ch)) return false;
    if (ch == ']') return true;
    --i_;
    for (;;) {
      JsonValue element;
      if (!parseValue(depth + 1, &element)) return false;
      out->append(std::move(element));
      if (!nextToken(&ch)) return false;
      if (ch == ']') return true;
      if (ch != ',') return false;
    }
  }

  bool parseObject(int depth, JsonValue* out) {
    *out = JsonValue(Json::objectValue);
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
      (*out)[key] = std::move(member);  // a repeated key: the later member wins
      if (!nextToken(&ch)) return false;
      if (ch == '}') return true;
      if (ch != ',') return false;
      if (!nextToken(&ch)) return false;
    }
  }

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
        if (n_ - i_ < 4) return false;
        long cp = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = hexDigit(text_[i_ + k]);
          if (d < 0) return false;
          cp = (cp << 4) | d;
        }
        i_ += 4;
        if (pendingEscape >= 0xD800 && pendingEscape <= 0xDBFF && cp >= 0xDC00 && cp <= 0xDFFF) {
          encodeUtf8((((pendingEscape - 0xD800) << 10) | (cp - 0xDC00)) + 0x10000, *out);
          pendingEscape = -1;
        } else {
          encodeUtf8(pendingEscape, *out);
          pendingEscape = cp;
        }
        continue;
      }
      encodeUtf8(pendingEscape, *out);
      pendingEscape = -1;
      switch (esc) {
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '"': case '\\': case '/': out->push_back(esc); break;
        default: return false;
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
        if (magnitude > (UINT64_MAX - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (!overflow) {
        if (!negative) {
          if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
            *out = JsonValue(static_cast<Json::Int64>(magnitude));
          } else {
            *out = JsonValue(static_cast<Json::UInt64>(magnitude));
          }
          return true;
        }
        if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
          *out = JsonValue(static_cast<Json::Int64>(0 - magnitude));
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

std::string jsonDump(const JsonValue& value) {
  try {
    std::string out;
    dumpValue(value, out);
    return out;
  } catch (...) {
    return std::string();
  }
}

bool jsonParse(const std::string& text, JsonValue* out) {
  try {
    JsonValue result;
    Parser parser(text);
    const bool ok = parser.parseDocument(&result);
    if (out != nullptr) {
      if (ok) {
        out->swap(result);
      } else {
        *out = JsonValue(Json::nullValue);
      }
    }
    return ok;
  } catch (...) {
    if (out != nullptr) {
      try {
        *out = JsonValue(Json::nullValue);
      } catch (...) {
      }
    }
    return false;
  }
}

JsonValue jsonString(const std::string& bytes) {
  try {
    return JsonValue(bytes.data(), bytes.data() + bytes.size());
  } catch (...) {
    return JsonValue(Json::stringValue);
  }
}

std::string jsonStringBytes(const JsonValue& value) {
  try {
    if (value.type() != Json::stringValue) return std::string();
    const char* b = nullptr;
    const char* e = nullptr;
    if (!value.getString(&b, &e)) return std::string();
    return std::string(b, e);
  } catch (...) {
    return std::string();
  }
}

}  // namespace risk
