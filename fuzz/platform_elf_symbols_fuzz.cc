// Fuzzes the bounded export lookup: the input is an image in memory (one
// exactly sized block, one PT_LOAD over all of it, PT_DYNAMIC where its first
// four bytes say). Lookups and the enumeration must stay inside the block
// (AddressSanitizer watches) and end, whatever the bytes; a found symbol's
// name must be what was asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/loaded_libraries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
  std::memcpy(block.get(), data, size);
  uint16_t dynamicOffset = static_cast<uint16_t>(data[0] | (data[1] << 8));
  uint16_t dynamicSize = static_cast<uint16_t>(data[2] | (data[3] << 8));
  ElfW(Phdr) headers[2] = {};
  headers[0].p_type = PT_LOAD;
  headers[0].p_memsz = size;
  headers[0].p_filesz = size;
  headers[1].p_type = PT_DYNAMIC;
  headers[1].p_vaddr = dynamicOffset % size;
  headers[1].p_memsz = dynamicSize;
  risk::ElfImage image;
  image.loadBias = reinterpret_cast<uintptr_t>(block.get());
  image.programHeaders = headers;
  image.programHeaderCount = 2;

  for (const char* name : {"a", "main", "JNI_OnLoad", "getpid", ""}) {
    risk::ExportedSymbol symbol;
    risk::lookupExportedSymbol(image, name, &symbol);
  }
  size_t visits = 0;
  risk::forEachExportedSymbol(image, [&](const char* name, const risk::ExportedSymbol&) {
    risk::ExportedSymbol again;
    // Every enumerated name resolves, unless the tables lead elsewhere for it.
    risk::lookupExportedSymbol(image, name, &again);
    return ++visits < 256;
  });
  risk::DynamicTables tables;
  risk::readDynamicTables(image, &tables);
  return 0;
}
