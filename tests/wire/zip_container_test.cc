// The one-entry ZIP container: round trips, the archive's own properties as
// minizip reads them from a file, and every way an archive is refused.
#include "wire/zip_container.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/allocation_probe.h"

namespace risk {
namespace {

// A scratch file that is removed with the object.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/wire_zip_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

// An archive written by minizip's own file functions, independent of ours.
std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries,
                      int method = Z_DEFLATED) {
  TempFile file;
  zipFile zf = zipOpen(file.path().c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zf, nullptr);
  if (zf == nullptr) return std::string();
  for (const auto& e : entries) {
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip(zf, e.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  method, method == 0 ? 0 : 5),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zf, e.second.data(), static_cast<unsigned>(e.second.size())),
              ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
  return file.read();
}

std::string collectedText(size_t size) {
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < size) {
    out += "K" + std::to_string(rng() % 2000) + "=ro.product." + std::to_string(rng()) + ";";
  }
  out.resize(size);
  return out;
}

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Overwrites the 32-bit uncompressed size in the local and central headers.
std::string claimSize(std::string archive, uint32_t size) {
  size_t local = archive.find("PK\x03\x04");
  size_t central = archive.find("PK\x01\x02");
  EXPECT_NE(local, std::string::npos);
  EXPECT_NE(central, std::string::npos);
  for (size_t at : {local + 22, central + 24}) {
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(size >> (8 * i));
  }
  return archive;
}

TEST(ZipContainerTest, RoundTripsBodiesOfEverySize) {
  const std::string cases[] = {
      std::string("x"), std::string("\0\x01\x02\0", 4), collectedText(32 << 10),
      collectedText(3 << 20) + randomBytes(2 << 20, 1),  // several MB, partly incompressible
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.size());
    std::string archive = zipCompress(body);
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(zipDecompress(archive), body);
  }
}

// What minizip's own file reader sees in our archive: one entry "data",
// deflated, zeroed file information (minizip sets only the text bit),
// no extra field and no comments.
TEST(ZipContainerTest, ArchiveHasOneDeflatedEntryNamedDataWithoutExtras) {
  const std::string body = collectedText(5000);
  TempFile file;
  file.write(zipCompress(body));
  unzFile uf = unzOpen(file.path().c_str());
  ASSERT_NE(uf, nullptr);
  unz_global_info global;
  ASSERT_EQ(unzGetGlobalInfo(uf, &global), UNZ_OK);
  EXPECT_EQ(global.number_entry, 1u);
  EXPECT_EQ(global.size_comment, 0u);
  ASSERT_EQ(unzGoToFirstFile(uf), UNZ_OK);
  unz_file_info info;
  char name[64];
  ASSERT_EQ(unzGetCurrentFileInfo(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_STREQ(name, "data");
  EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
  EXPECT_EQ(info.flag & 0x7, 0u);  // normal compression, no encryption
  EXPECT_EQ(info.size_file_extra, 0u);
  EXPECT_EQ(info.size_file_comment, 0u);
  EXPECT_EQ(info.internal_fa & ~1ul, 0u);  // minizip itself marks text in bit 0
  EXPECT_EQ(info.external_fa, 0u);
  EXPECT_EQ(info.uncompressed_size, body.size());
  EXPECT_LT(info.compressed_size, body.size());
  ASSERT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
  std::string read(body.size() + 1, '\0');
  EXPECT_EQ(unzReadCurrentFile(uf, &read[0], static_cast<unsigned>(read.size())),
            static_cast<int>(body.size()));
  read.resize(body.size());
  EXPECT_EQ(read, body);
  EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK);
  unzClose(uf);
}

// Byte for byte the archive minizip writes to a file when it deflates the
// entry itself: text and binary bodies (minizip keeps zlib's text guess in
// the file information), the empty body, and an entry larger than minizip's
// 64 KiB write buffer.
TEST(ZipContainerTest, ArchiveIsWhatMinizipWritesItself) {
  const std::string cases[] = {
      "",
      "x",
      collectedText(32 << 10),
      randomBytes(5000, 4),
      collectedText(200 << 10) + randomBytes(100 << 10, 5),
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.size());
    EXPECT_EQ(zipCompress(body), archiveOf({{"data", body}}));
  }
}

// The limit is on the archive, not on what goes into it.
TEST(ZipContainerTest, CompressRefusesOnTheArchiveSizeNotTheInputSize) {
  const std::string large(kMaxArchiveBytes + (1u << 20), 'a');
  const std::string archive = zipCompress(large);
  ASSERT_FALSE(archive.empty());
  EXPECT_LT(archive.size(), 1u << 20);
  EXPECT_EQ(archive, archiveOf({{"data", large}}));

  const std::string noise = randomBytes(kMaxArchiveBytes, 9);
  EXPECT_TRUE(zipCompress(noise).empty());
  // Just under the limit once deflated still goes.
  EXPECT_FALSE(zipCompress(randomBytes(kMaxArchiveBytes - (64u << 10), 9)).empty());
}

TEST(ZipContainerTest, EmptyBodyMakesAValidArchiveThatUnzipsToNothing) {
  std::string archive = zipCompress("");
  ASSERT_FALSE(archive.empty());
  TempFile file;
  file.write(archive);
  unzFile uf = unzOpen(file.path().c_str());
  ASSERT_NE(uf, nullptr);
  ASSERT_EQ(unzLocateFile(uf, "data", 1), UNZ_OK);
  unz_file_info info;
  ASSERT_EQ(unzGetCurrentFileInfo(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_EQ(info.uncompressed_size, 0u);
  unzClose(uf);
  EXPECT_EQ(zipDecompress(archive), "");
}

TEST(ZipContainerTest, OnlyTheEntryNamedExactlyDataIsRead) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;
  };
  const Case cases[] = {
      {{{"data", "payload"}}, "payload"},
      {{{"Data", "payload"}}, ""},
      {{{"data.bin", "payload"}}, ""},
      {{{"DATA", "payload"}}, ""},
      {{{"other", "x"}, {"data", "payload"}}, "payload"},  // other entries are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.back().first);
    EXPECT_EQ(zipDecompress(archiveOf(c.entries)), c.expected);
  }
  EXPECT_EQ(zipDecompress(archiveOf({{"data", "stored entry"}}, 0)), "stored entry");
}

TEST(ZipContainerTest, WhatIsNoArchiveGivesEmpty) {
  const std::string good = zipCompress(collectedText(4000));
  const std::string cases[] = {
      "",
      "hello, this is plain text and no archive",
      std::string("PK\x03\x04", 4) + randomBytes(200, 2),
      randomBytes(4096, 3),
      good.substr(0, good.size() - 10),  // the end record is cut off
      good.substr(0, good.size() / 2),
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.size());
    EXPECT_EQ(zipDecompress(input), "");
  }
}

// A stored entry whose bytes no longer match its CRC is damaged, not data.
TEST(ZipContainerTest, DamagedEntryGivesEmpty) {
  std::string archive = archiveOf({{"data", "0123456789abcdef"}}, 0);
  size_t at = archive.find("0123456789abcdef");
  ASSERT_NE(at, std::string::npos);
  archive[at + 3] = 'X';
  EXPECT_EQ(zipDecompress(archive), "");
}

TEST(ZipContainerTest, ClaimedHugeSizeIsRefusedWithoutAllocatingIt) {
  if (!test::AllocationProbe::available()) GTEST_SKIP() << "sanitizer runtimes own operator new";
  const std::string body = collectedText(20000);
  for (uint32_t claim : {0xF0000000u, static_cast<uint32_t>(kMaxUnzippedBytes + 1)}) {
    SCOPED_TRACE(claim);
    std::string archive = claimSize(zipCompress(body), claim);
    test::AllocationProbe probe;
    EXPECT_EQ(zipDecompress(archive), "");
    EXPECT_LT(probe.largest(), size_t{1} << 20);
  }
}

// The claimed size never sizes the buffer: a modest claim that lies about a
// small entry still reads the entry in bounded steps.
TEST(ZipContainerTest, ReservationIsBoundedBelowTheClaim) {
  if (!test::AllocationProbe::available()) GTEST_SKIP() << "sanitizer runtimes own operator new";
  const std::string body = collectedText(1000);
  std::string archive = claimSize(zipCompress(body), 30u << 20);
  test::AllocationProbe probe;
  zipDecompress(archive);
  EXPECT_LT(probe.largest(), size_t{1} << 20);
}

TEST(ZipContainerTest, EntriesUpToTheLimitAreReadAndLargerOnesRefused) {
  std::string body(kMaxUnzippedBytes, 'z');
  std::string archive = zipCompress(body);
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(zipDecompress(archive).size(), kMaxUnzippedBytes);

  body.push_back('z');
  archive = zipCompress(body);
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(zipDecompress(archive), "");
  // The same over-long entry refused while its header claims a small size.
  EXPECT_EQ(zipDecompress(claimSize(archive, 1000)), "");
}

}  // namespace
}  // namespace risk
