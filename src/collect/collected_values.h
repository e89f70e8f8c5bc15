// The value operations of the device fingerprint, shared by every collector
// and by the device summary: how a value gets into the collected data (or a
// JSON object under construction), the first-line file read, the human size
// form, and the two host values that are fetched once per process.
//
// Rule of every put: an empty key, an empty value and the exact text "null"
// are never written. Keys a collector must write even when empty are
// assigned directly (data[key] = value) by that collector.
#ifndef RISK_COLLECT_COLLECTED_VALUES_H_
#define RISK_COLLECT_COLLECTED_VALUES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/thread_annotations.h"
#include "base/types.h"
#include "collect/collector_registry.h"
#include "platform/json.h"

namespace risk {

// Inserts or overwrites key = value, unless the key or value is empty or the
// value is exactly "null".
void putValue(CollectedData& data, const std::string& key, const std::string& value);
// The same for NUL-terminated texts; nothing when either is null.
void putText(CollectedData& data, const char* key, const char* value);
// Parses text as a JSON object and puts each member's string value under the
// member's name (members that are not strings count as empty and are
// skipped). Empty text, "null", unparsable text and every other kind of JSON
// write nothing.
void mergeJsonObject(CollectedData& data, const std::string& text);
// The rule of putValue into a JSON object under construction (a null value
// becomes an object; any other kind is left alone), the value as a string.
void putJsonValue(JsonValue& object, const std::string& key, const std::string& value);
// The rule of mergeJsonObject into a JSON object under construction.
void mergeJsonObjectInto(JsonValue& object, const std::string& text);

// The first line of a file, at most 1023 bytes, with its line ending; a
// value that is exactly one byte of code 32 or less becomes ""; a missing or
// empty file gives "".
std::string readLineValue(const char* path);

// The human size form: above 1049599 bytes in whole mebibytes ("M"), else in
// whole kibibytes ("K"); a number above 1024 is divided once more into
// gibibytes ("G"). "1024K", "1M", "1024M", "1G".
std::string formatSize(uint64_t bytes);

// A host value fetched at most once per process. The mutex is the
// once-guard: concurrent first callers wait for the one host call.
struct OnceValue {
  Mutex mutex;
  bool fetched RISK_GUARDED_BY(mutex) = false;
  std::string value RISK_GUARDED_BY(mutex);
};

// "" when the privacy mask does not allow maskBit (asked on every call);
// otherwise, the first time, fetch() is called and its result (also "") kept
// in cache; returns a copy of the cache.
std::string hostValueOnce(uint64_t maskBit, const std::function<std::string()>& fetch,
                          OnceValue& cache);

// The two once-values of the process: host method "fef56a0" under mask bit
// 64 (published as "K56") and "f4770a0" under mask bit 16 ("K77").
std::string deviceIdsOnceValue(CollectTarget& app);
std::string macListOnceValue(CollectTarget& app);

// Tests only: forgets both once-values.
void resetOnceValuesForTest();

}  // namespace risk

#endif  // RISK_COLLECT_COLLECTED_VALUES_H_
