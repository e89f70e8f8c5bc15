// Directory listing for the readers and collectors: the entries of one
// directory in the order the system returns them, with the entry type code
// the system reports (d_type: 4 directory, 8 regular file, 10 symbolic link,
// 0 unknown, ...). "." and ".." are passed on like any other entry. Nothing
// here logs; the walk holds one directory stream and no per-entry memory.
#ifndef RISK_PLATFORM_DIRECTORY_H_
#define RISK_PLATFORM_DIRECTORY_H_

#include <memory>
#include <type_traits>

namespace risk {

// Return 1 to go on; any other value stops the walk.
using DirectoryCallback = int (*)(void* context, const char* name, unsigned char type);

// Calls callback(context, name, type) for each entry of path. False when the
// directory cannot be opened (nothing is called then).
bool forEachDirectoryEntry(const char* path, void* context, DirectoryCallback callback);

// Callable form: visit(name, type) -> int/bool.
template <typename F>
bool forEachDirectoryEntry(const char* path, F&& visit) {
  using Fn = std::remove_reference_t<F>;
  return forEachDirectoryEntry(path,
                               const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
                               [](void* c, const char* name, unsigned char type) -> int {
                                 return static_cast<int>((*static_cast<Fn*>(c))(name, type));
                               });
}

}  // namespace risk

#endif  // RISK_PLATFORM_DIRECTORY_H_
