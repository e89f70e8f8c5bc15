/*
 * Walks one directory with opendir and readdir, passing entries to a callback; a walk the callback
 * stops early still closes the stream and returns true.
 */
#include "platform/directory.h"

#include <dirent.h>

namespace risk {

bool forEachDirectoryEntry(const char* path, void* context, DirectoryCallback callback) {
  if (path == nullptr) return false;
  DIR* directory = opendir(path);  // the system library opens it close-on-exec
  if (directory == nullptr) return false;
  while (struct dirent* entry = readdir(directory)) {
    if (callback(context, entry->d_name, entry->d_type) != 1) break;
  }
  closedir(directory);
  return true;
}

}  // namespace risk
