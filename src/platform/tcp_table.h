// Reader of the kernel's IPv4 TCP socket table ("/proc/net/tcp").
#ifndef RISK_PLATFORM_TCP_TABLE_H_
#define RISK_PLATFORM_TCP_TABLE_H_

#include <cstdint>
#include <memory>
#include <type_traits>

namespace risk {

// The address is the number as the table prints it (the kernel's in-memory
// word, so 127.0.0.1 reads 0x0100007F on a little-endian device).
// Return 1 to go on; any other value stops the walk.
using TcpCallback = int (*)(void* context, unsigned slot, uint32_t localAddress,
                            unsigned localPort);

// For each line of "/proc/net/tcp" that starts with "slot: address:port"
// (the kernel prints the slot in decimal, address and port in hexadecimal),
// callback(context, slot, address, port); the header line and other lines
// are skipped.
void forEachTcpEntry(void* context, TcpCallback callback);
// The same over another file of that format.
void forEachTcpEntry(const char* path, void* context, TcpCallback callback);
// True when line starts with "slot: address:port": a decimal slot of at most
// nine digits, a hexadecimal address of at most eight digits and port of at
// most four.
bool parseTcpLine(const char* line, unsigned* slot, uint32_t* localAddress, unsigned* localPort);

// Callable form: visit(slot, address, port) -> int/bool.
template <typename F>
void forEachTcpEntry(const char* path, F&& visit) {
  using Fn = std::remove_reference_t<F>;
  forEachTcpEntry(path, const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
                  [](void* c, unsigned slot, uint32_t address, unsigned port) -> int {
                    return static_cast<int>((*static_cast<Fn*>(c))(slot, address, port));
                  });
}

}  // namespace risk

#endif  // RISK_PLATFORM_TCP_TABLE_H_
