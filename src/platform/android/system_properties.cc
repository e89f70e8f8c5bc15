// Stand-in for the libc property service off Android, served from a file.
#include "platform/android/system_properties.h"

#if !defined(__ANDROID__)

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "base/thread_annotations.h"

// What a property handle points to. The serial starts at 0 and goes up by one on each change that
// loadLocked makes, a removal and a return included, so a waiter can tell that something happened.
struct prop_info {
  std::string name;
  char value[PROP_VALUE_MAX];
  uint32_t serial;
  bool present;  // false once a reload no longer lists the property
};

namespace {

constexpr char kPropertiesVariable[] = "RISK_SYSTEM_PROPERTIES";
constexpr size_t kFileLimit = 1 << 20;  // larger files are read up to here
constexpr size_t kNameLimit = 1024;     // longer names are skipped

// The property table. `mutex` guards every member and every prop_info's
// value, serial and present flag (the libc type cannot say so); names never
// change. Never destroyed: other threads may read properties while the
// process exits.
struct Table {
  risk::Mutex mutex;
  std::condition_variable_any changed;                 // notified when a reload changed something
  std::deque<prop_info> infos RISK_GUARDED_BY(mutex);  // stable addresses: handles point into it
  std::map<std::string, prop_info*> byName RISK_GUARDED_BY(mutex);
  // Goes up by one for each load that changed something, however many properties that load
  // touched.
  uint32_t areaSerial RISK_GUARDED_BY(mutex) = 0;
  std::map<std::string, unsigned long> lookups
      RISK_GUARDED_BY(mutex);  // __system_property_find calls per name
};

Table& table() {
  static Table* instance = new Table;
  return *instance;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// An unset or empty variable and a file that cannot be opened all give empty text. For loadLocked
// that means no properties, so a reload then marks every known one as gone.
std::string readPropertyFile() {
  const char* path = std::getenv(kPropertiesVariable);
  if (path == nullptr || *path == 0) return std::string();
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::string();
  std::string text;
  char chunk[4096];
  while (text.size() < kFileLimit) {
    // The last request shrinks to what is left below the limit, so the text never grows past
    // kFileLimit.
    size_t want = kFileLimit - text.size() < sizeof chunk ? kFileLimit - text.size() : sizeof chunk;
    size_t got = std::fread(chunk, 1, want, file);
    // fread gives 0 at the end of the file and on an error alike; what was read before is kept.
    if (got == 0) break;
    text.append(chunk, got);
  }
  std::fclose(file);
  return text;
}

std::map<std::string, std::string> parseProperties(const std::string& text) {
  std::map<std::string, std::string> properties;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then lands past it and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line: "a=b=c" gives name "a" and value "b=c". A line "a=" defines a
    // property with an empty value.
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = trimmed(line.substr(0, equals));
    if (name.empty() || name.size() > kNameLimit) continue;
    std::string value = trimmed(line.substr(equals + 1));
    // Cut to 91 bytes, which leaves room for the terminator that setValue copies into the 92-byte
    // array.
    if (value.size() > PROP_VALUE_MAX - 1) value.resize(PROP_VALUE_MAX - 1);
    properties[name] = value;
  }
  return properties;
}

// Copies the terminator too and checks no length: value must be shorter than PROP_VALUE_MAX, as
// parseProperties ensures.
void setValue(prop_info* info, const std::string& value) {
  std::memcpy(info->value, value.c_str(), value.size() + 1);
}

// Brings the table in line with the file.
void loadLocked(Table& t) RISK_REQUIRES(t.mutex) {
  std::map<std::string, std::string> properties = parseProperties(readPropertyFile());
  bool anyChange = false;
  // First the properties already known. None is erased, because callers may still hold pointers to
  // them; one missing from the file is only marked absent.
  for (auto& entry : t.byName) {
    prop_info* info = entry.second;
    auto found = properties.find(entry.first);
    if (found == properties.end()) {
      if (info->present) {
        info->present = false;
        info->value[0] = 0;
        ++info->serial;
        anyChange = true;
      }
    } else if (!info->present || found->second != info->value) {
      // A property that comes back counts as changed even with its old text: loaded with serial 0,
      // dropped at 1, back at 2.
      setValue(info, found->second);
      info->present = true;
      ++info->serial;
      anyChange = true;
    }
  }
  for (const auto& property : properties) {
    if (t.byName.count(property.first) != 0) continue;
    // Adding at the end of a deque does not move its elements, so handles given out earlier stay
    // good.
    t.infos.emplace_back();
    prop_info* info = &t.infos.back();
    info->name = property.first;
    setValue(info, property.second);
    info->serial = 0;
    info->present = true;
    t.byName[info->name] = info;
    anyChange = true;
  }
  if (anyChange) {
    ++t.areaSerial;
    // Waiters share one condition variable but watch different serials, so all are woken and each
    // checks its own.
    t.changed.notify_all();
  }
}

// Loaded on first use (a function-local static: std::call_once would bring
// the runtime's thread-local once state into the library).
Table& loadedTable() {
  // The language runs this initialiser once and makes concurrent first callers wait for it, so
  // nobody sees a table that is not yet loaded.
  static Table& loaded = []() -> Table& {
    Table& t = table();
    risk::MutexLock lock(t.mutex);
    loadLocked(t);
    return t;
  }();
  return loaded;
}

// Copies value and serial of a handle; false when it no longer exists.
bool snapshot(const prop_info* pi, char* value, uint32_t* serial) {
  Table& t = loadedTable();
  risk::MutexLock lock(t.mutex);
  if (!pi->present) {
    // serial is left untouched here, so __system_property_read_callback reports an empty value
    // with its initial 0 for a removed property.
    value[0] = 0;
    return false;
  }
  std::memcpy(value, pi->value, PROP_VALUE_MAX);
  if (serial != nullptr) *serial = pi->serial;
  return true;
}

}  // namespace

extern "C" {

const prop_info* __system_property_find(const char* name) {
  if (name == nullptr) return nullptr;
  Table& t = loadedTable();
  risk::MutexLock lock(t.mutex);
  // Counted before the search, so names that do not exist are counted as well.
  ++t.lookups[name];
  auto found = t.byName.find(name);
  if (found == t.byName.end() || !found->second->present) return nullptr;
  return found->second;
}

int __system_property_read(const prop_info* pi, char* name, char* value) {
  if (pi == nullptr) {
    if (name != nullptr) name[0] = 0;
    if (value != nullptr) value[0] = 0;
    return 0;
  }
  if (name != nullptr) {
    // A 40-byte name is cut to 31 bytes plus the terminator. Reading it needs no lock, since names
    // never change.
    size_t length = pi->name.size() < PROP_NAME_MAX - 1 ? pi->name.size() : PROP_NAME_MAX - 1;
    std::memcpy(name, pi->name.data(), length);
    name[length] = 0;
  }
  char copy[PROP_VALUE_MAX];
  // The result can be ignored: for a removed property copy is "", which gives length 0.
  snapshot(pi, copy, nullptr);
  size_t length = std::strlen(copy);
  if (value != nullptr) std::memcpy(value, copy, length + 1);
  return static_cast<int>(length);
}

int __system_property_get(const char* name, char* value) {
  // This counts as a lookup. The lock is released between find and read, so a reload in between
  // can still yield "" and 0.
  const prop_info* pi = __system_property_find(name);
  if (pi == nullptr) {
    if (value != nullptr) value[0] = 0;
    return 0;
  }
  return __system_property_read(pi, nullptr, value);
}

void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie) {
  if (pi == nullptr || callback == nullptr) return;
  char copy[PROP_VALUE_MAX];
  uint32_t serial = 0;
  snapshot(pi, copy, &serial);
  // Called without the lock, so the callback may read other properties.
  callback(cookie, pi->name.c_str(), copy, serial);
}

bool __system_property_wait(const prop_info* pi, uint32_t old_serial, uint32_t* new_serial_ptr,
                            const struct timespec* relative_timeout) {
  Table& t = loadedTable();
  // Fixed once, before the loop, so wake-ups for other properties do not lengthen the wait.
  const auto deadline = relative_timeout == nullptr
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() +
                                  std::chrono::seconds(relative_timeout->tv_sec) +
                                  std::chrono::nanoseconds(relative_timeout->tv_nsec);
  risk::MutexLock lock(t.mutex);
  uint32_t current = pi != nullptr ? pi->serial : t.areaSerial;
  // Returns at once when the serial already differs. Otherwise the wait releases the mutex while
  // it sleeps and holds it again before the serial is read.
  while (current == old_serial) {
    if (relative_timeout == nullptr) {
      t.changed.wait(t.mutex);
    } else if (t.changed.wait_until(t.mutex, deadline) == std::cv_status::timeout) {
      // A change may arrive together with the timeout, so the serial is checked once more before
      // giving up; on false, *new_serial_ptr is not written.
      current = pi != nullptr ? pi->serial : t.areaSerial;
      if (current == old_serial) return false;
      break;
    }
    current = pi != nullptr ? pi->serial : t.areaSerial;
  }
  if (new_serial_ptr != nullptr) *new_serial_ptr = current;
  return true;
}

}  // extern "C"

namespace risk {
namespace android_standin {

void reloadSystemPropertiesForTest() {
  // On first use this already loads the file, and loadLocked below then reads it a second time.
  Table& t = loadedTable();
  risk::MutexLock lock(t.mutex);
  loadLocked(t);
}

unsigned long propertyLookupsForTest(const char* name) {
  Table& t = loadedTable();
  risk::MutexLock lock(t.mutex);
  auto found = t.lookups.find(name != nullptr ? name : "");
  return found == t.lookups.end() ? 0 : found->second;
}

void resetPropertyLookupsForTest() {
  Table& t = loadedTable();
  risk::MutexLock lock(t.mutex);
  // Clears only the counters; properties and serials stay as they are.
  t.lookups.clear();
}

}  // namespace android_standin
}  // namespace risk

#endif  // !__ANDROID__
