// Fuzzes the JSON parser: any input parses or fails without crashing; what
// parses writes a text that parses again, and that second value writes the
// same text once more (the written form is a fixed point after one round).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  risk::JsonValue value;
  if (!risk::jsonParse(text, &value)) {
    if (!value.isNull()) __builtin_trap();
    return 0;
  }
  const std::string first = risk::jsonDump(value);
  risk::JsonValue again;
  if (!risk::jsonParse(first, &again)) __builtin_trap();
  const std::string second = risk::jsonDump(again);
  risk::JsonValue third;
  if (!risk::jsonParse(second, &third)) __builtin_trap();
  if (risk::jsonDump(third) != second) __builtin_trap();
  return 0;
}
