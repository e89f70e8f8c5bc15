/*
 * Walks a socket table line by line, parses the start of each line and hands slot, local address
 * and port to a callback until it asks to stop. The digit readers advance a shared cursor through
 * the line and report failure for an empty or overlong run, which makes parseTcpLine reject the
 * line.
 */
#include "platform/tcp_table.h"

#include "platform/line_reader.h"

namespace risk {

namespace {

constexpr char kTcpTablePath[] = "/proc/net/tcp";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a run of at least one and at most nine decimal digits.
bool readDecimal(const char*& p, uint32_t* value) {
  uint32_t v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    // Nine digits reach at most 999999999, which fits 32 bits, so v cannot overflow.
    if (++digits > 9) return false;
    v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  }
  *value = v;
  return digits > 0;
}

// Reads a run of at least one and at most maxDigits hexadecimal digits.
bool readHex(const char*& p, uint32_t* value, int maxDigits) {
  uint32_t v = 0;
  int digits = 0;
  while (isHexDigit(*p)) {
    if (++digits > maxDigits) return false;
    char c = *p++;
    // OR with 0x20 folds upper case to lower: 'F' becomes 'f', giving 15.
    v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *value = v;
  return digits > 0;
}

void skipSpaces(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

}  // namespace

// "0: 0100007F:1F90" gives slot 0, address 0x0100007F and port 8080. The outputs are written only
// after all three numbers were read.
bool parseTcpLine(const char* line, unsigned* slot, uint32_t* localAddress, unsigned* localPort) {
  const char* p = line;
  uint32_t s = 0;
  uint32_t address = 0;
  uint32_t port = 0;
  skipSpaces(p);
  if (!readDecimal(p, &s) || *p++ != ':') return false;
  skipSpaces(p);
  if (!readHex(p, &address, 8) || *p++ != ':') return false;
  if (!readHex(p, &port, 4)) return false;
  *slot = s;
  *localAddress = address;
  *localPort = port;
  return true;
}

void forEachTcpEntry(void* context, TcpCallback callback) {
  forEachTcpEntry(kTcpTablePath, context, callback);
}

void forEachTcpEntry(const char* path, void* context, TcpCallback callback) {
  LineReader* reader = lineReaderOpen(path);
  if (reader == nullptr) return;
  while (const char* line = readLine(reader)) {
    unsigned slot = 0;
    uint32_t address = 0;
    unsigned port = 0;
    if (!parseTcpLine(line, &slot, &address, &port)) continue;
    if (callback(context, slot, address, port) != 1) break;
  }
  lineReaderDestroy(reader);
}

}  // namespace risk
