// A process that listens on a local TCP port until its standard input ends
// (the test that started it closes the pipe, or dies). Started under the
// name of a tool (through a link named like it) it stands for that tool for
// the debugger checks: a real process in the process table, a real socket
// in the kernel's socket table.
//
//   risk_port_listener PORT     prints "listening" once the socket listens
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: risk_port_listener PORT\n");
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  // Other tests may hold the same port at the same time.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    std::perror("risk_port_listener");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
