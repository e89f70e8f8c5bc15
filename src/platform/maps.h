// Readers of a process's memory maps ("/proc/<pid>/maps" and ".../smaps").
// Each walk parses every mapping into one reused MapsEntry owned by the walk;
// the entry is valid only during the callback.
#ifndef RISK_PLATFORM_MAPS_H_
#define RISK_PLATFORM_MAPS_H_

#include <cstdint>
#include <memory>
#include <type_traits>

namespace risk {

struct MapsEntry {
  uint64_t start;   // first address of the mapping
  uint64_t end;     // address after the mapping
  char perms[10];   // permission word, e.g. "r-xp" (at most 9 characters)
  char path[1026];  // first word of the pathname or pseudo-name (at most
                    // 1025 characters); empty for anonymous mappings
  int32_t devMajor;
  int32_t devMinor;
  bool privateDirty;  // smaps walk only: a non-zero "Private_Dirty:" value
};

// Parses one maps line ("%llx-%llx %s %*x %x:%x %*s %s"): the path is the
// first white-space-delimited word, so a name with a space is cut at the
// space; perms and path are emptied first. False (entry unspecified) when
// the line does not hold addresses, permissions and a device.
bool parseMapsLine(const char* line, MapsEntry* entry);
// True for an smaps header line: the text before the first space holds a
// "-" with non-empty runs of ASCII letters and digits on both sides.
bool isSmapsHeaderLine(const char* line);

// Return 1 to go on; any other value stops the walk.
using MapsCallback = int (*)(void* context, const MapsEntry* entry);
// Calls callback(context, entry) for each line of a maps file that parses.
void forEachMapsEntry(const char* path, void* context, MapsCallback callback);
// The same over an smaps file: one entry per mapping, privateDirty taken
// from the mapping's detail lines.
void forEachSmapsEntry(const char* path, void* context, MapsCallback callback);

// Callable forms: visit(const MapsEntry&) -> int/bool.
template <typename F>
void forEachMapsEntry(const char* path, F&& visit) {
  using Fn = std::remove_reference_t<F>;
  forEachMapsEntry(path, const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
                   [](void* c, const MapsEntry* e) -> int {
                     return static_cast<int>((*static_cast<Fn*>(c))(*e));
                   });
}

template <typename F>
void forEachSmapsEntry(const char* path, F&& visit) {
  using Fn = std::remove_reference_t<F>;
  forEachSmapsEntry(path, const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
                    [](void* c, const MapsEntry* e) -> int {
                      return static_cast<int>((*static_cast<Fn*>(c))(*e));
                    });
}

}  // namespace risk

#endif  // RISK_PLATFORM_MAPS_H_
