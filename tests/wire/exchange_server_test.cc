// exchangeWithServer against the reference risk server (an independent
// Python implementation of the server side): the address and query as sent,
// what the server decoded, and the result code for every kind of reply.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/risk_app.h"
#include "crypto/cipher_scheme.h"
#include "platform/json.h"
#include "wire/exchange.h"
#include "wire/loopback_http.h"
#include "wire/reference_server_process.h"
#include "wire/token_reply.h"
#include "wire/token_request.h"

namespace risk {
namespace {

// An application key that needs every rule of the query encoding.
const char kAppKey[] = "test key+/\xc3\xbc";
// Form encoding of the key's bytes: the space turns into '+', so the literal '+' has to become %2B
// to stay distinct; '/' is %2F, and the two bytes C3 BC are escaped one by one.
const char kEncodedAppKey[] = "test+key%2B%2F%C3%BC";

// With gm false the option map stays empty, and the scheme that results is the one the server
// records as "legacy".
std::unique_ptr<CipherScheme> makeScheme(bool gm) {
  OptionMap options;
  if (gm) options["KEY_MANAGER_ALGORITHM"] = "gm";
  return createCipherScheme(options, kAppKey);
}

// Anything but a JSON array gives an empty list, so a missing field shows up as a failed
// comparison instead of a null dereference.
std::vector<std::string> strings(const JsonValue& list) {
  std::vector<std::string> out;
  if (list.array() == nullptr) return out;
  for (const JsonValue& v : *list.array()) out.push_back(v.getString());
  return out;
}

// The bool parameter selects the scheme, true for gm, so each test body runs once per scheme, with
// a server process and a posting host of its own.
class ExchangeServerTest : public ::testing::TestWithParam<bool> {
 protected:
  // The client values are set after app is obtained; the tests read them back through
  // app.clientInfo() and look for them in the query and the request header.
  ExchangeServerTest() : sdk(host), app(sdk.appFor(kAppKey)) {
    ClientInfo values;
    values.packageName = "com.example.risk";
    values.sdkVersion = "v7_3_14r_df6398ec";
    values.hostText = "host-text";
    values.apiLevelText = "30";
    values.clientKind = 1;
    values.hostNumber = 77;
    sdk.setClientValues(values);
  }

  // The server starts here and not in the constructor because ASSERT_TRUE returns on failure,
  // which a constructor cannot do; a failure here also keeps the test body from running.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    scheme = makeScheme(GetParam());
  }

  std::string tokenUrl() const { return server.baseUrl() + kTokenPath; }

  // The query the server expects for this scheme and body.
  std::string expectedQuery(const std::string& body) const {
    // The signature is taken over the plain body, before encryption. The caller compares the whole
    // URL as one string, so parameter order matters, and alg comes last for gm and is absent
    // otherwise.
    std::string q = "?sign=" + scheme->sign(body) + "&appKey=" + kEncodedAppKey +
                    "&app=com.example.risk&version=v7_3_14r_df6398ec";
    if (GetParam()) q += "&alg=gm";
    return q;
  }

  // A failed ASSERT_TRUE leaves this helper but not the test that called it, so the failure is
  // recorded and the test goes on.
  void control(const std::string& json) { ASSERT_TRUE(server.control(json)) << json; }

  // Declaration order matters: sdk is built on host and app is a reference obtained from sdk, so
  // host must be constructed first and destroyed last.
  test::LoopbackHostBridge host;
  test::LoopbackSdk sdk;
  RiskApp& app;
  test::ReferenceServerProcess server;
  std::unique_ptr<CipherScheme> scheme;
};

INSTANTIATE_TEST_SUITE_P(Schemes, ExchangeServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "GuoMi" : "Legacy";
                         });

TEST_P(ExchangeServerTest, TokenRequestIsSentExactlyAndDecodedByTheServer) {
  // K2 has an empty value and must not reach the server: entry_keys below expects K1 and K10
  // alone.
  const std::string body =
      buildTokenRequest(app.clientInfo(), {{"K1", "a"}, {"K2", ""}, {"K10", "b"}});
  std::string reply;
  ASSERT_EQ(exchangeWithServer(app.clientInfo(), app.poster(), tokenUrl(), body, *scheme, &reply),
            kExchangeOk);

  ASSERT_EQ(host.postedUrls().size(), 1u);
  EXPECT_EQ(host.postedUrls()[0], tokenUrl() + expectedQuery(body));

  JsonValue records = server.requests();
  ASSERT_EQ(records.size(), 1u);
  const JsonValue& r = records[0];
  EXPECT_EQ(r["path"].getString(), "/udid/m1");
  EXPECT_EQ(r["scheme"].getString(), GetParam() ? "gm" : "legacy");
  EXPECT_TRUE(r["sign_ok"].getBool());
  EXPECT_TRUE(r["decoded"].getBool()) << r["error"].getString();
  // The order is checked again from the server's side, as it parsed the query.
  std::vector<std::string> order{"sign", "appKey", "app", "version"};
  if (GetParam()) order.push_back("alg");
  EXPECT_EQ(strings(r["query_order"]), order);
  EXPECT_EQ(r["query"]["appKey"].getString(), kAppKey);
  EXPECT_EQ(strings(r["zip"]["names"]), std::vector<std::string>{"data"});
  // Method 8 is deflate in the ZIP format.
  EXPECT_EQ(r["zip"]["methods"][0].getInt64(), 8);
  EXPECT_EQ(r["zip"]["extra_lengths"][0].getInt64(), 0);
  EXPECT_EQ(r["kind"].getInt64(), 1002);
  EXPECT_EQ(strings(r["entry_keys"]), (std::vector<std::string>{"K1", "K10"}));
  EXPECT_EQ(r["entries"]["K1"].getString(), "a");
  EXPECT_EQ(r["entries"]["K10"].getString(), "b");
  const JsonValue& h = r["header"];
  EXPECT_EQ(h["app_key"].getString(), kAppKey);
  EXPECT_EQ(h["package_name"].getString(), "com.example.risk");
  EXPECT_EQ(h["host_number"].getInt64(), 77);
  EXPECT_EQ(h["marker"].getInt64(), 1);
  EXPECT_EQ(h["client_kind"].getInt64(), 1);
  // The field has to be absent altogether, not present with some default value.
  EXPECT_FALSE(h.find("os_type") != nullptr);

  std::string token;
  // Closes the round trip: the token unpacked from the deciphered reply must equal the one the
  // server recorded as sent.
  ASSERT_EQ(unpackTokenReply(reply, nullptr, nullptr, &token), kTokenReplyOk);
  EXPECT_EQ(token, r["reply_token"].getString());
}

TEST_P(ExchangeServerTest, SituationReportTravelsAsJsonText) {
  // Compared below as text, not as parsed JSON, so even the spaces after the colons must survive
  // the trip.
  const std::string body = "{\"os_type\": 0, \"token\": \"abc\"}";
  std::string reply;
  ASSERT_EQ(exchangeWithServer(app.clientInfo(), app.poster(), server.baseUrl() + kSituationPath,
                               body, *scheme, &reply),
            kExchangeOk);
  JsonValue records = server.requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["sign_ok"].getBool());
  EXPECT_EQ(records[0]["situation"].getString(), body);
  EXPECT_EQ(reply, "{\"code\": 0, \"message\": \"ok\", \"seq\": 1}");
}

// Every reply is judged by its body alone, whatever its HTTP status.
TEST_P(ExchangeServerTest, ResultCodeForEveryKindOfReply) {
  struct Case {
    const char* settings;
    int32_t code;
  };
  // The first row has status 500 with an ordinary body and still succeeds; the third pairs status
  // 200 with an empty body and fails just as the second does.
  const Case cases[] = {
      {R"({"http_status": 500})", kExchangeOk},
      {R"({"mode": "empty"})", kExchangeNotDeciphered},
      {R"({"mode": "empty", "http_status": 200})", kExchangeNotDeciphered},
      {R"({"mode": "garbage"})", kExchangeNotDeciphered},
      {R"({"mode": "not_zip"})", kExchangeNotUnzipped},
      {R"({"mode": "huge_claim"})", kExchangeNotUnzipped},
      {R"({"mode": "drop"})", kExchangeNoReply},  // no HTTP reply at all
  };
  const std::string body = buildTokenRequest(app.clientInfo(), {{"K1", "a"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    control(c.settings);
    // A marker value shows that a failed exchange leaves the caller's string alone.
    std::string reply = "untouched";
    EXPECT_EQ(exchangeWithServer(app.clientInfo(), app.poster(), tokenUrl(), body, *scheme, &reply),
              c.code);
    if (c.code != kExchangeOk) {
      EXPECT_EQ(reply, "untouched");
    }
  }
  // One request per row, seven in all: the dropped one reached the server too, and no failure led
  // to a second attempt.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_P(ExchangeServerTest, NoReplyFromTheHost) {
  // Here the host itself yields no reply, so the result code matches the "drop" row above, but the
  // server sees no request.
  host.setNoReply(true);
  std::string reply = "untouched";
  EXPECT_EQ(exchangeWithServer(app.clientInfo(), app.poster(), tokenUrl(),
                               buildTokenRequest(app.clientInfo(), {}), *scheme, &reply),
            kExchangeNoReply);
  EXPECT_EQ(reply, "untouched");
  EXPECT_EQ(server.requests().size(), 0u);
}

// The server's envelope decodes to the fetch code the token worker uses.
TEST_P(ExchangeServerTest, TokenReplyCodesFromTheServer) {
  struct Case {
    const char* settings;
    int32_t code;
  };
  // The exchange succeeds in each row; the differing codes come from unpackTokenReply, which reads
  // the envelope inside the deciphered reply. Status -10006 maps to busy, while -10001, another
  // kind or an empty token body map to refused.
  const Case cases[] = {
      {R"({"token": "fixed-token"})", kTokenReplyOk},
      {R"({"mode": "status", "status": -10006})", kTokenReplyBusy},
      {R"({"mode": "status", "status": -10001})", kTokenReplyRefused},
      {R"({"mode": "kind", "kind": 1001})", kTokenReplyRefused},
      {R"({"mode": "empty_token_body"})", kTokenReplyRefused},
      {R"({"mode": "not_envelope"})", kTokenReplyUndecodable},
  };
  const std::string body = buildTokenRequest(app.clientInfo(), {{"K1", "a"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    control(c.settings);
    std::string reply;
    // Fatal, because without a reply there is nothing to unpack.
    ASSERT_EQ(exchangeWithServer(app.clientInfo(), app.poster(), tokenUrl(), body, *scheme, &reply),
              kExchangeOk);
    std::string token;
    EXPECT_EQ(unpackTokenReply(reply, nullptr, nullptr, &token), c.code);
    if (c.code == kTokenReplyOk) {
      EXPECT_EQ(token, "fixed-token");
    }
  }
}

// A request whose signature does not match its body is refused by the
// server with an empty body.
TEST_P(ExchangeServerTest, ServerRefusesAForgedSignature) {
  // Passes encryption and decryption through to the real scheme and alters the signing alone. It
  // keeps a reference, so the real scheme must outlive it; here that is the fixture's member.
  class ForgedSign : public CipherScheme {
   public:
    explicit ForgedSign(const CipherScheme& real)
        : CipherScheme(real.isLegacy, real.derivedKey, real.seed), real_(real) {}
    std::string encrypt(const std::string& d) const override { return real_.encrypt(d); }
    std::string decrypt(const std::string& d) const override { return real_.decrypt(d); }
    // For the body "abc" this yields the signature of "abcx", well formed but belonging to other
    // data.
    std::string sign(const std::string& d) const override { return real_.sign(d + "x"); }

   private:
    const CipherScheme& real_;
  };
  ForgedSign forged(*scheme);
  std::string reply;
  // The refusal has an empty body, so it gives the same code as the "empty" mode does.
  EXPECT_EQ(exchangeWithServer(app.clientInfo(), app.poster(), tokenUrl(),
                               buildTokenRequest(app.clientInfo(), {}), forged, &reply),
            kExchangeNotDeciphered);
  JsonValue records = server.requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0]["sign_ok"].getBool());
  // The server could still unpack the body, which pins the refusal on the signature and not on a
  // broken payload.
  EXPECT_TRUE(records[0]["unzipped"].getBool());
}

}  // namespace
}  // namespace risk
