#include "wire/zip_container.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstring>
#include <limits>

#include "wire/memory_zip_io.h"

namespace risk {
namespace {

constexpr char kArchiveName[] = "__notused__";
constexpr char kEntryName[] = "data";
constexpr int kLevel = 5;
// Room for the local header, central directory and end record of one entry.
constexpr size_t kHeaderRoom = 256;
// Largest piece handed to minizip per call (its length type is unsigned).
constexpr size_t kWriteStep = 1u << 30;
// Reading: first reservation at most this, then geometric growth.
constexpr size_t kInitialReadReserve = 256u << 10;
constexpr size_t kReadChunk = 64u << 10;

}  // namespace

std::string zipCompress(const std::string& data) {
  if (data.size() > kMaxArchiveBytes) return std::string();
  // compressBound is what deflate can need in the worst case; reserving it
  // up front means a body is deflated into the buffer without regrowth.
  MemoryZipWriter writer(compressBound(static_cast<uLong>(data.size())) + kHeaderRoom,
                         kMaxArchiveBytes);
  zlib_filefunc_def funcs;
  writer.fill(&funcs);

  zipFile zf = zipOpen2(kArchiveName, APPEND_STATUS_CREATE, nullptr, &funcs);
  if (zf == nullptr) return std::string();

  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  bool ok = zipOpenNewFileInZip(zf, kEntryName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                kLevel) == ZIP_OK;
  if (ok) {
    size_t done = 0;
    while (ok && done < data.size()) {
      size_t n = data.size() - done;
      if (n > kWriteStep) n = kWriteStep;
      ok = zipWriteInFileInZip(zf, data.data() + done, static_cast<unsigned>(n)) == ZIP_OK;
      done += n;
    }
    if (ok) ok = zipCloseFileInZip(zf) == ZIP_OK;
  }
  if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
  // A half-written archive is no archive: report it as a failure.
  if (!ok || writer.failed()) return std::string();
  return writer.take();
}

std::string zipDecompress(const std::string& archive) {
  if (archive.empty() || archive.size() > kMaxArchiveBytes) return std::string();
  MemoryZipReader reader(archive.data(), archive.size());
  zlib_filefunc_def funcs;
  reader.fill(&funcs);

  unzFile uf = unzOpen2(kArchiveName, &funcs);
  if (uf == nullptr) return std::string();

  std::string out;
  bool ok = false;
  unz_file_info info;
  // 1: exact, case-sensitive comparison of the entry name.
  if (unzLocateFile(uf, kEntryName, 1) == UNZ_OK &&
      unzGetCurrentFileInfo(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
      info.uncompressed_size <= kMaxUnzippedBytes && unzOpenCurrentFile(uf) == UNZ_OK) {
    // The claimed size only sizes the first reservation, never beyond a
    // modest bound: the entry is read in chunks and must stay under the cap.
    size_t reserve = info.uncompressed_size;
    if (reserve > kInitialReadReserve) reserve = kInitialReadReserve;
    out.reserve(reserve);
    ok = true;
    for (;;) {
      size_t have = out.size();
      size_t room = kMaxUnzippedBytes + 1 - have;  // one byte more detects an over-long entry
      size_t want = room < kReadChunk ? room : kReadChunk;
      out.resize(have + want);
      int n = unzReadCurrentFile(uf, &out[have], static_cast<unsigned>(want));
      if (n < 0) {
        ok = false;
        break;
      }
      out.resize(have + static_cast<size_t>(n));
      if (n == 0) break;
      if (out.size() > kMaxUnzippedBytes) {
        ok = false;
        break;
      }
    }
    // Closing checks the CRC of a completely read entry: a damaged entry is
    // a failure, not a truncated success.
    if (unzCloseCurrentFile(uf) != UNZ_OK) ok = false;
  }
  unzClose(uf);
  if (!ok || out.empty()) return std::string();
  return out;
}

}  // namespace risk
