// Server addresses and query encoding.
#include <gtest/gtest.h>

#include <string>

#include "risk_config.h"
#include "wire/exchange.h"

namespace risk {
namespace {

// This is form encoding: a blank becomes "+", so a literal "+" has to be written as "%2B".
// Letters, digits and "-._~" pass unchanged. The input with a zero byte is built with an explicit
// length, since the literal alone would end at that byte.
TEST(UrlEncodeTest, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-._~", "-._~"},
      {"a b", "a+b"},
      {"+", "%2B"},
      {"/", "%2F"},
      {"%", "%25"},
      {"=&?#", "%3D%26%3F%23"},
      {"\xc3\xbc", "%C3%BC"},  // every byte of a non-ASCII character
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"app key+/\xe4\xb8\xad", "app+key%2B%2F%E4%B8%AD"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
}

// The slashes in the value decide: with exactly two the path is appended, with any other number
// the value is used as it stands. An empty value selects the default host over https.
TEST(ResolveServerUrlTest, Table) {
  const std::string host = RISK_DEFAULT_SERVER_HOST;
  struct Case {
    std::string value, path, out;
  };
  const Case cases[] = {
      {"", kTokenPath, "https://" + host + "/udid/m1"},
      {"", kSituationPath, "https://" + host + "/udid/sa-m"},
      {"https://risk.example", kTokenPath, "https://risk.example/udid/m1"},  // two slashes
      {"http://127.0.0.1:8080", kSituationPath, "http://127.0.0.1:8080/udid/sa-m"},
      {"https://risk.example/", kTokenPath, "https://risk.example/"},  // three
      {"https://risk.example/custom/path", kTokenPath, "https://risk.example/custom/path"},
      {"risk.example", kTokenPath, "risk.example"},  // none
      {"a/b/", kTokenPath, "a/b//udid/m1"},          // any two slashes anywhere
  };
  for (const Case& c : cases) EXPECT_EQ(resolveServerUrl(c.value, c.path), c.out) << c.value;
}

}  // namespace
}  // namespace risk
