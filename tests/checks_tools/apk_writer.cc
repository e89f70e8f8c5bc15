/*
 * Builds a ZIP archive in memory in a single pass over the entries. Each entry adds its local
 * header, name and content to one buffer and its directory record to another; the two are then
 * joined, with the end record last and the optional DEX header first. An entry's offset is the
 * buffer's size before its header goes in, so it has to be taken first. Names and the number of
 * entries must fit in 16 bits, contents and offsets in 32.
 */
#include "apk_writer.h"

#include <cstdint>

namespace risk {
namespace envcheck_test {

namespace {

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  // Unsigned, so that bytes from 0x80 up are not sign-extended into the upper bits of the
  // checksum.
  for (unsigned char byte : data) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, as ZIP is little-endian: 0x04034b50 becomes the bytes 50 4b 03 04, "PK" and two
// more.
void put32(std::string* out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// A DEX file's header as the DEX half of such a file begins.
std::string dexPrefix() {
  // The explicit length keeps the zero byte, at which a plain literal would end.
  std::string dex("dex\n035\0", 8);
  dex.resize(0x70, '\0');  // the rest of a header
  return dex;
}

}  // namespace

std::string makeApk(const std::vector<std::pair<std::string, std::string>>& entries,
                    ApkLayout layout) {
  const std::string prefix = layout == ApkLayout::kClean ? std::string() : dexPrefix();
  // The prefix is 0x70 = 112 bytes, so the first entry's recorded offset is 112 when counted from
  // the file and 0 when counted from the archive.
  const uint32_t base =
      layout == ApkLayout::kDexBeforeOffsetsFromFile ? static_cast<uint32_t>(prefix.size()) : 0;
  std::string archive;
  std::string central;
  for (const auto& entry : entries) {
    const uint32_t offset = base + static_cast<uint32_t>(archive.size());
    const uint32_t crc = crc32(entry.second);
    const uint32_t size = static_cast<uint32_t>(entry.second.size());
    put32(&archive, 0x04034b50);
    put16(&archive, 10);    // version needed
    put16(&archive, 0);     // flags
    put16(&archive, 0);     // stored
    put16(&archive, 0);     // time
    put16(&archive, 0x21);  // date
    put32(&archive, crc);
    put32(&archive, size);
    put32(&archive, size);
    put16(&archive, static_cast<uint32_t>(entry.first.size()));
    put16(&archive, 0);
    archive += entry.first;
    archive += entry.second;

    put32(&central, 0x02014b50);
    put16(&central, 20);  // made by
    put16(&central, 10);
    put16(&central, 0);
    put16(&central, 0);
    put16(&central, 0);
    put16(&central, 0x21);
    put32(&central, crc);
    put32(&central, size);
    put32(&central, size);
    put16(&central, static_cast<uint32_t>(entry.first.size()));
    put16(&central, 0);  // extra
    put16(&central, 0);  // comment
    put16(&central, 0);  // disk
    put16(&central, 0);  // internal attributes
    put32(&central, 0);  // external attributes
    put32(&central, offset);
    central += entry.first;
  }
  const uint32_t centralOffset = base + static_cast<uint32_t>(archive.size());
  std::string end;
  put32(&end, 0x06054b50);
  put16(&end, 0);
  put16(&end, 0);
  put16(&end, static_cast<uint32_t>(entries.size()));
  put16(&end, static_cast<uint32_t>(entries.size()));
  put32(&end, static_cast<uint32_t>(central.size()));
  put32(&end, centralOffset);
  put16(&end, 0);
  return prefix + archive + central + end;
}

std::string makeTypicalApk(ApkLayout layout) {
  return makeApk(
      {{"AndroidManifest.xml", std::string("\x03\x00\x08\x00", 4) + std::string(60, 'm')},
       {"classes.dex", std::string("dex\n035\0", 8) + std::string(200, 'c')},
       {"resources.arsc", std::string(120, 'r')}},
      layout);
}

}  // namespace envcheck_test
}  // namespace risk
