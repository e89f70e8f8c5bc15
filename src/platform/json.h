// The system's JSON: values are jsoncpp's Json::Value, but text is written
// exactly as json11 writes it and parsed as json11 parses it. Every JSON
// producer and parser of the system goes through this module.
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
// Nothing here throws: jsoncpp's exceptions (type misuse, allocation) are
// caught and reported as an empty result.
#ifndef RISK_PLATFORM_JSON_H_
#define RISK_PLATFORM_JSON_H_

#include <json/value.h>

#include <cstdint>
#include <string>

namespace risk {

using JsonValue = Json::Value;

// Deepest value nesting the parser accepts: the top-level value is at depth 0
// and the members of a container one deeper than the container; a value
// deeper than this fails the parse.
constexpr int kJsonMaxDepth = 200;

// json11's text of the value (no white space but ": " and ", "). "" only if
// the text could not be built (allocation failure).
std::string jsonDump(const JsonValue& value);
// Parses standard JSON; false (and *out null) on any error, on trailing text
// and on nesting deeper than kJsonMaxDepth levels.
bool jsonParse(const std::string& text, JsonValue* out);
// A JSON string value holding exactly these bytes (NUL bytes included).
JsonValue jsonString(const std::string& bytes);
// The bytes of a string value; "" for any other kind of value.
std::string jsonStringBytes(const JsonValue& value);

}  // namespace risk

#endif  // RISK_PLATFORM_JSON_H_
