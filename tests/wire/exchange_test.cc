// exchangeWithServer against a recording post: what goes out, and that
// nothing goes out when there is nothing sound to send.
#include "wire/exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/cipher_scheme.h"
#include "wire/zip_container.h"

namespace risk {
namespace {

struct Posted {
  std::string url;
  std::string body;
};

// Each test runs twice: with the parameter true the options select the "gm" algorithm, with false
// they stay empty. The fixture holds the scheme, so a test can undo the encryption and recompute
// the signature that exchangeWithServer should have used.
class ExchangeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    OptionMap options;
    if (GetParam()) options["KEY_MANAGER_ALGORITHM"] = "gm";
    scheme = createCipherScheme(options, "key");
    client.appKey = "key";
    client.packageName = "com.example";
    client.sdkVersion = "v1";
  }
  // The returned function captures this, so it must not outlive the fixture. It records the call
  // before asking for the answer, so a post that gets no reply still counts in posts.
  PostFn recorder(std::unique_ptr<HttpReply> (*answer)(const std::string&)) {
    return [this, answer](const std::string& url, const std::string& body) {
      posts.push_back(Posted{url, body});
      return answer(body);
    };
  }
  std::unique_ptr<CipherScheme> scheme;
  ClientInfo client;
  std::vector<Posted> posts;
};

std::unique_ptr<HttpReply> noReply(const std::string&) { return nullptr; }

TEST_P(ExchangeTest, PostsTheEncipheredArchiveOnceWithTheSignedQuery) {
  std::string reply = "untouched";
  EXPECT_EQ(exchangeWithServer(client, recorder(noReply), "https://h/p", "body", *scheme, &reply),
            kExchangeNoReply);
  ASSERT_EQ(posts.size(), 1u);
  // Decrypting and then unzipping has to give the body back, so the archive was made first and
  // enciphered second.
  EXPECT_EQ(zipDecompress(scheme->decrypt(posts[0].body)), "body");
  // rfind with start position 0 can match only at index 0, which makes this a prefix test. The
  // signature is taken over the plain body, not over the archive or its ciphertext.
  EXPECT_EQ(
      posts[0].url.rfind(
          "https://h/p?sign=" + scheme->sign("body") + "&appKey=key&app=com.example&version=v1", 0),
      0u);
  EXPECT_EQ(reply, "untouched");
}

TEST_P(ExchangeTest, ABodyThatCannotBeZippedIsNeverPosted) {
  // Random bytes do not deflate: the archive would pass its size limit.
  std::string body(kMaxArchiveBytes, '\0');
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  for (char& c : body) c = static_cast<char>(random());
  ASSERT_TRUE(zipCompress(body).empty());
  std::string reply;
  EXPECT_EQ(exchangeWithServer(client, recorder(noReply), "https://h/p", body, *scheme, &reply),
            kExchangeNoReply);
  EXPECT_TRUE(posts.empty());
}

TEST_P(ExchangeTest, WithoutAPostNothingHappens) {
  std::string reply;
  EXPECT_EQ(exchangeWithServer(client, PostFn(), "https://h/p", "body", *scheme, &reply),
            kExchangeNoReply);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ExchangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "gm" : "legacy";
                         });

}  // namespace
}  // namespace risk
