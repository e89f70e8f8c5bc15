// The property and identifier collectors: the system-property table
// ("native_properties"), the telephony device id ("device_ids_ext"), the
// storage, chip, boot and kernel identifiers ("hard_id_list") and the
// persistent device UUID ("uuid"). Identifiers the privacy mask does not
// allow are not read at all. They run on the caller's thread and keep no
// state of their own; the UUID lives in the SDK's stored values.
#ifndef RISK_COLLECT_PROPERTY_COLLECTORS_H_
#define RISK_COLLECT_PROPERTY_COLLECTORS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/types.h"
#include "collect/collector_registry.h"

namespace risk {

// When a property row is read.
enum class PropertyWindow : uint8_t {
  kAlways,     // every API level
  kApiWindow,  // API levels 17 to 28 inclusive
};

struct PropertyRow {
  const char* key;
  const char* property;
  PropertyWindow window;
  uint64_t maskBit;  // 0: no mask bit needed
};

// The 182 rows of "native_properties".
const PropertyRow* propertyRows(size_t* count);

// One row of a file table: the key and the file read with readLineValue.
struct FileRow {
  const char* key;
  const char* path;
};

// The 23 files of "hard_id_list" ("K268".."K288", "K290", "K291").
const FileRow* hardIdFiles(size_t* count);

// Parses the output of "service call iphonesubinfo 1": a 16-byte id buffer
// filled four, eight and three characters at a time from the dotted text
// column of the parcel dump (from byte 50 of each line of at least 50 bytes).
//
// The text column alone cannot tell an id from a message: a refused call
// returns an exception parcel whose text (the exception's message) scans
// just as well, and every device with that wording would send the same
// letters as its id. So the parser also reads the parcel's first word, its
// status (0: the call succeeded; an exception parcel starts with a negative
// exception code), and deviceId accepts the scanned text only after a
// status of 0 and only when it looks like an id: 14 to 16 decimal digits
// (IMEI) or 14 hexadecimal digits (MEID).
class TelephonyIdParser {
 public:
  static constexpr int kMaxLines = 10;
  // One line as read (at most 1023 bytes, line ending kept).
  void addLine(const char* line);
  // The id: the scanned text when all three scans have run (state 2), the
  // parcel's status word was 0 and the text has the shape of an id; else "".
  std::string deviceId() const;
  // The scanned text when all three scans have run (state 2), else "".
  std::string scannedText() const;
  int state() const { return state_; }
  // Whether the parcel's status word has been read, and its value.
  bool statusSeen() const { return statusSeen_; }
  uint32_t status() const { return status_; }

 private:
  void readStatus(const char* line);

  char id_[16] = {};
  int state_ = 0;
  bool statusSeen_ = false;
  uint32_t status_ = 0;
};

// True for 14 to 16 decimal digits (an IMEI, with or without its check
// digit, or an IMEISV) and for 14 hexadecimal digits (a MEID).
bool looksLikeDeviceId(const std::string& text);

// From this API level on the call needs a permission that only privileged
// apps hold (it always returns the security exception): no child is run.
constexpr int kTelephonyIdLastApiLevel = 28;

// Runs "service call iphonesubinfo 1" and parses at most ten lines of its
// output; "" when it cannot be run or parsed, when the call failed, and at
// API levels above kTelephonyIdLastApiLevel (without running anything).
std::string telephonyDeviceId();

// The persistent device UUID (stored value "96ad4b493b57f39930be3faf566de544",
// no application prefix), created and stored on first use: a random
// (version 4) UUID in lower-case 8-4-4-4-12 form.
std::string deviceUuid(CollectTarget& app);
constexpr char kDeviceUuidEntry[] = "96ad4b493b57f39930be3faf566de544";

// "native_properties" at the given API level (the collector passes
// apiLevel()).
void collectNativeProperties(CollectedData& data, int apiLevel);

// The collectors.
void nativePropertiesCollector(CollectTarget& app, CollectedData& data);
void deviceIdsExtCollector(CollectTarget& app, CollectedData& data);
void hardIdListCollector(CollectTarget& app, CollectedData& data);
void uuidCollector(CollectTarget& app, CollectedData& data);

}  // namespace risk

#endif  // RISK_COLLECT_PROPERTY_COLLECTORS_H_
