#include "wire/zip_container.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "wire/memory_zip_io.h"

namespace risk {
namespace {

constexpr char kArchiveName[] = "__notused__";
constexpr char kEntryName[] = "data";
constexpr int kLevel = 5;
// The deflate settings minizip uses for an entry: a raw stream (no zlib
// header), the largest window, the default memory level and strategy.
constexpr int kWindowBits = -MAX_WBITS;
constexpr int kMemLevel = 8;
// Room for the local header, central directory and end record of one entry.
constexpr size_t kHeaderRoom = 256;
// Reading: first reservation at most this, then geometric growth.
constexpr size_t kInitialReadReserve = 256u << 10;
constexpr size_t kReadChunk = 64u << 10;

static_assert(kMaxArchiveBytes <= 0xffffffffu,
              "sizes are handed to zlib and minizip as 32-bit values");

// The body deflated exactly as minizip deflates an entry, with what minizip
// records about it.
struct DeflatedBody {
  std::unique_ptr<Bytef[]> bytes;
  size_t size = 0;
  uLong crc = 0;
  bool text = false;  // zlib's guess, which minizip keeps in the text bit
};

// Fails when the stream would be longer than maxSize.
bool deflateBody(const std::string& data, size_t maxSize, DeflatedBody* out) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  if (deflateInit2(&s, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // One call with room for the worst case: the whole stream at once.
  // A stream that does not fit ends short of Z_STREAM_END: a failure.
  uLong bound = deflateBound(&s, static_cast<uLong>(data.size()));
  if (bound > maxSize) bound = static_cast<uLong>(maxSize);
  out->bytes.reset(new (std::nothrow) Bytef[bound]);
  int rc = Z_MEM_ERROR;
  if (out->bytes != nullptr) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out->bytes.get();
    s.avail_out = static_cast<uInt>(bound);
    rc = deflate(&s, Z_FINISH);
    out->size = s.total_out;
    out->text = s.data_type == Z_TEXT;
  }
  deflateEnd(&s);
  if (rc != Z_STREAM_END) return false;
  out->crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return true;
}

}  // namespace

// The body is deflated first and minizip then writes the archive around the
// finished stream (a "raw" entry, closed with the body's size and CRC). The
// bytes are those minizip writes when it deflates the entry itself: same
// stream, same headers, and the text bit it would set from zlib's guess is
// handed to it in the file information. Deflating before the archive is
// opened keeps zlib's large work areas and minizip's own buffers from being
// alive at the same time, and sizes the archive buffer exactly.
std::string zipCompress(const std::string& data) {
  // One zlib call takes the whole body, so its length must fit 32 bits;
  // beyond that only the archive's own size limits what is accepted.
  if (data.size() > 0xffffffffu) return std::string();
  DeflatedBody body;
  if (!deflateBody(data, kMaxArchiveBytes - kHeaderRoom, &body)) return std::string();

  MemoryZipWriter writer(body.size + kHeaderRoom, kMaxArchiveBytes);
  zlib_filefunc_def funcs;
  writer.fill(&funcs);

  zipFile zf = zipOpen2(kArchiveName, APPEND_STATUS_CREATE, nullptr, &funcs);
  if (zf == nullptr) return std::string();

  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  info.internal_fa = body.text ? 1 : 0;
  bool ok = zipOpenNewFileInZip2(zf, kEntryName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 kLevel,
                                 /*raw=*/1) == ZIP_OK;
  if (ok) {
    ok = zipWriteInFileInZip(zf, body.bytes.get(), static_cast<unsigned>(body.size)) == ZIP_OK;
    if (ok) ok = zipCloseFileInZipRaw(zf, static_cast<uLong>(data.size()), body.crc) == ZIP_OK;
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
