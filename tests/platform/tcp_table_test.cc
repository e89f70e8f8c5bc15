/*
 * Checks the reader of the kernel's TCP table against a written fixture, whose slots, addresses
 * and ports are known, and against the live table, where sockets opened by the test must show up.
 * The reader passes what it parses from a line to a callback, and the callback's result steers it:
 * nonzero asks for the next entry, zero ends the reading. The live tests skip themselves where
 * IPv4 sockets cannot be opened.
 */
#include "platform/tcp_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

namespace risk {
namespace {

using Entry = std::tuple<unsigned, uint32_t, unsigned>;

TEST(TcpTableTest, ReadsTheEntriesOfAFixture) {
  platform_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The heading stands before five good lines, so passing over it must not end the reading. The
  // broken lines at the end lack the colon after the slot, the port, or the digits of the port,
  // and must not reach the callback. Lowercase hexadecimal is accepted: "a2c4" is port 0xA2C4.
  std::string path = dir.write("tcp",
                               "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                               "retrnsmt   uid  timeout inode\n"
                               "   0: 0100007F:13AD 00000000:0000 0A 00000000:00000000 00:00000000 "
                               "00000000 10123        0 4455 1\n"
                               "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 "
                               "00000000     0        0 12 1\n"
                               "   9: 0100007F:96D7 0100007F:AC2A 06 00000000:00000000 03:00001630 "
                               "00000000     0        0 0 3 000000002826041e\n"
                               "  10: 0100007F:E84F 0100007F:AE44 06 00000000:00000000 03:0000163A "
                               "00000000     0        0 0 3 00000000849b132d\n"
                               "1234: 0F02000A:a2c4 0202000A:01BB 01 00000000:00000000 02:000A7D1C "
                               "00000000 10123        0 99 2\n"
                               "  1a: 0F02000A:a2c4 0202000A:01BB 01 00000000:00000000 02:000A7D1C "
                               "00000000 10123        0 99 2\n"
                               "  11: 0100007F:123456 00000000:0000 0A\n"
                               "garbage\n"
                               "   2 0100007F:0050 00000000:0000 0A\n"
                               "   3: 0100007F 00000000:0000 0A\n"
                               "   4: 0100007F:\n");
  std::vector<Entry> seen;
  forEachTcpEntry(path.c_str(), [&](unsigned slot, uint32_t address, unsigned port) {
    seen.emplace_back(slot, address, port);
    return 1;
  });
  // Slots are decimal ("  10:" is the eleventh line); "1a" and a five-digit
  // port are not the kernel's format.
  std::vector<Entry> expected = {{0, 0x0100007Fu, 0x13AD},
                                 {1, 0, 0x16},
                                 {9, 0x0100007Fu, 0x96D7},
                                 {10, 0x0100007Fu, 0xE84F},
                                 {1234, 0x0F02000Au, 0xA2C4}};
  EXPECT_EQ(seen, expected);

  int calls = 0;
  // The first call returns 1 and the second 0, so the reading stops after two of the five entries.
  forEachTcpEntry(path.c_str(), [&](unsigned, uint32_t, unsigned) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  calls = 0;
  // A file that cannot be opened gives no calls at all.
  forEachTcpEntry(dir.path("missing").c_str(),
                  [&](unsigned, uint32_t, unsigned) { return ++calls; });
  EXPECT_EQ(calls, 0);
}

// A socket listening on the loopback shows up in the kernel's own table.
TEST(TcpTableTest, FindsAListeningSocketInTheKernelTable) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) GTEST_SKIP() << "no IPv4 sockets here";
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // On a little-endian machine this word is 0x0100007F, the value the fixture shows for 127.0.0.1.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, which lets the kernel pick a free one; getsockname() then tells
  // which port to look for.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(s, 1), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const unsigned port = ntohs(address.sin_port);

  // This overload takes a plain callback and an untyped pointer, so the wanted port goes in, and
  // the result comes out, through one struct.
  struct Context {
    unsigned port;
    bool found;
  } context = {port, false};
  forEachTcpEntry(&context,
                  [](void* c, unsigned, uint32_t localAddress, unsigned localPort) -> int {
                    Context* ctx = static_cast<Context*>(c);
                    // The table prints the address word as it lies in memory.
                    if (localPort == ctx->port && localAddress == htonl(INADDR_LOOPBACK))
                      ctx->found = true;
                    return ctx->found ? 0 : 1;
                  });
  // The socket has to stay open until the table was read, or its entry would be gone.
  close(s);
  EXPECT_TRUE(context.found) << "port " << port;
}

// With more than ten sockets open the kernel's slots run 0, 1, ... 10, 11:
// read as decimal they count up by one.
TEST(TcpTableTest, KernelSlotsCountUpInDecimal) {
  // Twelve sockets make sure that slots 10 and 11 exist. Read as hexadecimal, "10" would become 16
  // and break the count.
  std::vector<int> sockets;
  for (int i = 0; i < 12; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) break;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0) {
      close(s);
      break;
    }
    sockets.push_back(s);
  }
  // GTEST_SKIP returns from the test, so the sockets opened so far are closed first.
  if (sockets.size() < 12) {
    for (int s : sockets) close(s);
    GTEST_SKIP() << "no IPv4 sockets here";
  }
  std::vector<unsigned> slots;
  forEachTcpEntry("/proc/net/tcp", [&](unsigned slot, uint32_t, unsigned) {
    slots.push_back(slot);
    return 1;
  });
  // Closed before the checks, because a failing ASSERT returns at once and would leave the sockets
  // open.
  for (int s : sockets) close(s);
  ASSERT_GE(slots.size(), 12u);
  // Sockets of other processes are in the table too, so the length is open-ended, but each slot
  // must equal its position.
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], i);
}

}  // namespace
}  // namespace risk
