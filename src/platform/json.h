// The system's JSON: values are jsoncpp's Json::Value, but text is written
// exactly as json11 writes it and parsed as json11 parses it (see
// docs/json-format.md). Nothing here throws.
#ifndef RISK_PLATFORM_JSON_H_
#define RISK_PLATFORM_JSON_H_

#include <json/value.h>

#include <cstdint>
#include <string>

namespace risk {

using JsonValue = Json::Value;

// json11's text of the value (no white space but ": " and ", ").
std::string jsonDump(const JsonValue& value);
// Parses standard JSON; false (and *out null) on any error, on trailing text
// and on nesting deeper than 200 levels.
bool jsonParse(const std::string& text, JsonValue* out);
// A JSON string value holding exactly these bytes (NUL bytes included).
JsonValue jsonString(const std::string& bytes);
// The bytes of a string value; "" for any other kind of value.
std::string jsonStringBytes(const JsonValue& value);

}  // namespace risk

#endif  // RISK_PLATFORM_JSON_H_
