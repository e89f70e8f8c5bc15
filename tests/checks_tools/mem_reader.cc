#define _FILE_OFFSET_BITS 64
// Another process that reads a process's memory the way a memory dumper
// does: through /proc/<pid>/mem, at the start of its first readable mapping.
//
//   risk_mem_reader PID [task TID]   prints "read N" (bytes read)
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: risk_mem_reader PID [task TID]\n");
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/maps", pid);
  FILE* maps = std::fopen(path, "r");
  if (maps == nullptr) return 1;
  unsigned long long start = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long from = 0;
    unsigned long long to = 0;
    char perms[8] = {0};
    if (std::sscanf(line, "%llx-%llx %7s", &from, &to, perms) == 3 && perms[0] == 'r') {
      start = from;
      break;
    }
  }
  std::fclose(maps);
  if (argc == 4) {
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/mem", pid, std::atoi(argv[3]));
  } else {
    std::snprintf(path, sizeof path, "/proc/%d/mem", pid);
  }
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  unsigned char buffer[64];
  const ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(start));
  close(fd);
  std::printf("read %zd\n", got);
  return got > 0 ? 0 : 1;
}
