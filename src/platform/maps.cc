/*
 * Turns the text of a maps or smaps file into MapsEntry records and hands them to a callback one
 * at a time. The maps walk reports each line as soon as it parses. The smaps walk holds an entry
 * back until the next header or the end of the file, because the detail lines that complete it
 * follow its header.
 */
#include "platform/maps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/line_reader.h"
#include "platform/string_util.h"

namespace risk {

namespace {

constexpr char kPrivateDirty[] = "Private_Dirty:";
constexpr size_t kPrivateDirtyLength = sizeof(kPrivateDirty) - 1;

// True for a "Private_Dirty:" detail line with a non-zero number.
bool isDirtyLine(const char* line) {
  if (std::strncmp(line, kPrivateDirty, kPrivateDirtyLength) != 0) return false;
  return std::strtoul(line + kPrivateDirtyLength, nullptr, 10) != 0;
}

}  // namespace

bool parseMapsLine(const char* line, MapsEntry* entry) {
  entry->perms[0] = 0;
  entry->path[0] = 0;
  unsigned long long start = 0;
  unsigned long long end = 0;
  unsigned major = 0;
  unsigned minor = 0;
  // The widths 9 and 1025 leave room for the terminator in perms and path. Suppressed fields are
  // not counted, so a full line gives 6 and an anonymous mapping, which has no path, gives 5.
  int fields = std::sscanf(line, "%llx-%llx %9s %*x %x:%x %*s %1025s", &start, &end, entry->perms,
                           &major, &minor, entry->path);
  if (fields < 5) {
    entry->perms[0] = 0;
    entry->path[0] = 0;
    return false;
  }
  entry->start = start;
  entry->end = end;
  entry->devMajor = static_cast<int32_t>(major);
  entry->devMinor = static_cast<int32_t>(minor);
  return true;
}

bool isSmapsHeaderLine(const char* line) {
  const char* space = std::strchr(line, ' ');
  const char* wordEnd = space != nullptr ? space : line + std::strlen(line);
  // The search stops at the first space, so the dash in a permission word such as "r-xp" cannot
  // count.
  const char* dash =
      static_cast<const char*>(std::memchr(line, '-', static_cast<size_t>(wordEnd - line)));
  if (dash == nullptr) return false;
  return isAlnumRange(line, dash) && isAlnumRange(dash + 1, wordEnd);
}

void forEachMapsEntry(const char* path, void* context, MapsCallback callback) {
  LineReader* reader = lineReaderOpen(path);
  if (reader == nullptr) return;
  MapsEntry entry;
  std::memset(&entry, 0, sizeof entry);
  while (const char* line = readLine(reader)) {
    if (!parseMapsLine(line, &entry)) continue;
    if (callback(context, &entry) != 1) break;
  }
  lineReaderDestroy(reader);
}

void forEachSmapsEntry(const char* path, void* context, MapsCallback callback) {
  LineReader* reader = lineReaderOpen(path);
  if (reader == nullptr) return;
  MapsEntry entry;
  std::memset(&entry, 0, sizeof entry);
  bool haveEntry = false;  // entry holds a parsed header whose details are being read
  while (const char* line = readLine(reader)) {
    if (isSmapsHeaderLine(line)) {
      // The header ends the details of the mapping before it.
      if (haveEntry && callback(context, &entry) != 1) {
        // Keeps the call after the loop from reporting this entry a second time.
        haveEntry = false;
        break;
      }
      // If the header does not parse, its detail lines are skipped.
      haveEntry = parseMapsLine(line, &entry);
      entry.privateDirty = false;
    } else if (haveEntry && isDirtyLine(line)) {
      entry.privateDirty = true;
    }
  }
  // The last mapping has no header after it to trigger its report.
  if (haveEntry) callback(context, &entry);
  lineReaderDestroy(reader);
}

}  // namespace risk
