// Random bytes from both sources (getrandom through its weak reference, and
// /dev/urandom where the system library lacks getrandom), and libuuid's
// random identifiers, which reach them through the wrapped getrandom.
#include "platform/random_bytes.h"

#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace risk {
namespace {

class RandomBytesFrom : public ::testing::TestWithParam<RandomSource> {
 protected:
  void SetUp() override {
    if (GetParam() == RandomSource::kGetrandom && !getrandomAvailable()) {
      GTEST_SKIP() << "the system library has no getrandom";
    }
    setRandomSourceForTest(GetParam());
  }
  void TearDown() override { setRandomSourceForTest(RandomSource::kAutomatic); }
};

std::string sourceName(const ::testing::TestParamInfo<RandomSource>& info) {
  return info.param == RandomSource::kGetrandom ? "Getrandom" : "Urandom";
}

INSTANTIATE_TEST_SUITE_P(Sources, RandomBytesFrom,
                         ::testing::Values(RandomSource::kGetrandom, RandomSource::kUrandom),
                         sourceName);

// Sizes from nothing to more than one read of the device; every byte value
// turns up in a large draw and two draws differ (by chance one time in
// 2^(8*size): only sizes of 16 bytes and more are compared).
TEST_P(RandomBytesFrom, FillsEveryByteOfEachSize) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{4096}, size_t{1} << 20}) {
    std::vector<unsigned char> first(size + 2, 0xa5);
    std::vector<unsigned char> second(size + 2, 0xa5);
    ASSERT_TRUE(fillRandomBytes(first.data() + 1, size)) << size;
    ASSERT_TRUE(fillRandomBytes(second.data() + 1, size)) << size;
    EXPECT_EQ(first.front(), 0xa5);
    EXPECT_EQ(first.back(), 0xa5) << "written past the end, size " << size;
    if (size >= 16) {
      EXPECT_NE(first, second) << size;
    }
    if (size >= 4096) {
      std::set<unsigned char> values(first.begin() + 1, first.end() - 1);
      EXPECT_EQ(values.size(), 256u) << size;
    }
  }
}

TEST_P(RandomBytesFrom, WrappedGetrandomAnswersAsGetrandom) {
  unsigned char buffer[64];
  EXPECT_EQ(__wrap_getrandom(buffer, sizeof buffer, 0), static_cast<ssize_t>(sizeof buffer));
  EXPECT_EQ(__wrap_getrandom(buffer, 0, 0), 0);
}

// libuuid's version-4 identifiers: its getrandom calls are wrapped, so they
// come from the source chosen here, with the version and variant bits set.
TEST_P(RandomBytesFrom, LibuuidRandomIdentifiersUseIt) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    uuid_t id;
    uuid_generate_random(id);
    EXPECT_EQ(id[6] >> 4, 4) << "version";
    EXPECT_EQ(id[8] >> 6, 2) << "variant";
    seen.insert(std::string(reinterpret_cast<const char*>(id), sizeof id));
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(RandomBytes, GetrandomForcedWhereAbsentFailsAsTheKernelWould) {
  if (getrandomAvailable()) GTEST_SKIP() << "the system library has getrandom";
  setRandomSourceForTest(RandomSource::kGetrandom);
  unsigned char buffer[8];
  errno = 0;
  EXPECT_EQ(__wrap_getrandom(buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  setRandomSourceForTest(RandomSource::kAutomatic);
}

}  // namespace
}  // namespace risk
