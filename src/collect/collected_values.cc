/*
 * Filters text values on their way into the collected data and produces some of them from JSON
 * text, files, byte counts and cached host calls. Both merge functions parse first and then hand
 * each member to their put function, so one rule decides what is written to either target. The two
 * cached host values are the only shared state, each under its own mutex.
 */
#include "collect/collected_values.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "events/privacy_mask.h"
#include "platform/file_io.h"
#include "platform/text_stream.h"

namespace risk {

namespace {

// The comparison is exact: "NULL" or a single space passes.
bool writable(const std::string& key, const std::string& value) {
  return !key.empty() && !value.empty() && value != "null";
}

// The members of a host JSON object, or null when text is not one.
bool parseObject(const std::string& text, JsonValue* out) {
  if (text.empty() || text == "null") return false;
  return jsonParse(text, out) && out->isObject();
}

OnceValue gDeviceIds;
OnceValue gMacList;

}  // namespace

void putValue(CollectedData& data, const std::string& key, const std::string& value) {
  if (writable(key, value)) data[key] = value;
}

void putText(CollectedData& data, const char* key, const char* value) {
  // Must come before the call below, since building a std::string from a null pointer is
  // undefined.
  if (key == nullptr || value == nullptr) return;
  putValue(data, key, value);
}

void mergeJsonObject(CollectedData& data, const std::string& text) {
  JsonValue parsed;
  if (!parseObject(text, &parsed)) return;
  for (const auto& member : *parsed.object())
    putValue(data, member.first, member.second.getString());
}

void putJsonValue(JsonValue& object, const std::string& key, const std::string& value) {
  if (writable(key, value)) object.set(key, jsonString(value));
}

void mergeJsonObjectInto(JsonValue& object, const std::string& text) {
  JsonValue parsed;
  if (!parseObject(text, &parsed)) return;
  for (const auto& member : *parsed.object())
    putJsonValue(object, member.first, member.second.getString());
}

std::string readLineValue(const char* path) {
  int fd = openForReading(path);
  if (fd < 0) return std::string();
  TextStream stream(fd);
  char line[1024];
  size_t got = stream.readPiece(line, sizeof line);
  closeFile(fd);
  if (got == 0) return std::string();
  size_t length = std::strlen(line);  // a C string: cut at a NUL byte
  // A file holding just a newline counts as empty, but a space plus a newline has length 2 and is
  // kept.
  if (length == 1 && static_cast<unsigned char>(line[0]) <= 32) return std::string();
  return std::string(line, length);
}

std::string formatSize(uint64_t bytes) {
  uint64_t amount;
  char unit;
  // The bound is 1 MiB plus 1023 bytes: 1049599 / 1024 gives "1024K", and one byte more gives
  // "1M". The kibibyte amount therefore never exceeds 1024, and only mebibytes reach the second
  // division.
  if (bytes > 1049599) {
    amount = bytes / 1048576;
    unit = 'M';
  } else {
    amount = bytes / 1024;
    unit = 'K';
  }
  if (amount > 1024) {
    amount /= 1024;
    unit = 'G';
  }
  char text[31];
  std::snprintf(text, sizeof text, "%" PRIu64 "%c", amount, unit);
  return text;
}

std::string hostValueOnce(uint64_t maskBit, const std::function<std::string()>& fetch,
                          OnceValue& cache) {
  // Tested before the cache, so a refused call leaves it unfetched and a later allowed call can
  // still fill it.
  if (!privacyAllowed(maskBit)) return std::string();
  MutexLock lock(cache.mutex);
  // The flag, not the text, marks completion, so an empty answer is not asked for again. fetch
  // runs with the mutex held and must not request the same cache.
  if (!cache.fetched) {
    cache.value = fetch ? fetch() : std::string();
    cache.fetched = true;
  }
  return cache.value;
}

std::string deviceIdsOnceValue(CollectTarget& app) {
  return hostValueOnce(
      64, [&app] { return app.hostText("fef56a0"); }, gDeviceIds);
}

std::string macListOnceValue(CollectTarget& app) {
  return hostValueOnce(
      16, [&app] { return app.hostText("f4770a0"); }, gMacList);
}

void resetOnceValuesForTest() {
  for (OnceValue* once : {&gDeviceIds, &gMacList}) {
    MutexLock lock(once->mutex);
    once->fetched = false;
    once->value.clear();
  }
}

}  // namespace risk
