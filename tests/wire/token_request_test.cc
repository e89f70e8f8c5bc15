// The packed RequestEnvelope of a token request: entries, header rules and
// the exact wire form of the fields whose presence matters.
#include "wire/token_request.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "wire/raw_proto.h"
#include "wire/risk_messages.pb-c.h"

namespace risk {
namespace {

using test::findField;
using test::RawField;
using test::splitFields;

// Tests change client values on the SDK object and build requests from app.clientInfo(). The
// packed result is looked at in two ways: through the generated code for its values, and through
// splitFields for field presence and exact bytes.
class TokenRequestTest : public ::testing::Test {
 protected:
  // The app is obtained before the values are set, so the tests rely on app.clientInfo() showing
  // values that were changed later.
  TokenRequestTest() : app(sdk.appFor("app-key-1")) {
    ClientInfo values;
    values.sdkVersion = "v7_3_14r_df6398ec";
    values.hostText = "host text";
    values.apiLevelText = "29";
    values.packageName = "com.example.risk";
    sdk.setClientValues(values);
  }

  // Changes one client value of the SDK object.
  template <typename T>
  void setValue(T ClientInfo::*field, const T& value) {
    // The current values are copied, one is replaced and the whole set is stored again, so
    // settings made earlier in a test are kept.
    ClientInfo values = sdk.clientValues();
    values.*field = value;
    sdk.setClientValues(values);
  }

  // The envelope unpacked by the generated code; fails the test when it
  // does not unpack.
  Risk__RequestEnvelope* unpack(const std::string& packed) {
    // The null argument selects the default allocator. The caller owns the result and has to
    // release it with risk__request_envelope__free_unpacked.
    Risk__RequestEnvelope* env = risk__request_envelope__unpack(
        nullptr, packed.size(), reinterpret_cast<const uint8_t*>(packed.data()));
    EXPECT_NE(env, nullptr);
    return env;
  }

  // The header is field 1 of the envelope, so its bytes are split a second time. If it is missing,
  // the list is empty and the caller's comparison fails instead of a null pointer being read.
  std::vector<RawField> headerFields(const std::string& packed) {
    std::vector<RawField> top;
    EXPECT_TRUE(splitFields(packed, &top));
    const RawField* header = findField(top, 1);
    std::vector<RawField> fields;
    if (header != nullptr) {
      EXPECT_TRUE(splitFields(header->bytes, &fields));
    }
    return fields;
  }

  // sdk must be declared before app: members are initialised in this order, and app is bound to
  // what sdk.appFor returns.
  RiskSdk sdk;
  RiskApp& app;
};

TEST_F(TokenRequestTest, EntriesInKeyByteOrderWithoutEmptyValues) {
  // In byte order "K10" comes before "K2", not after it as in numeric order. K2 itself must
  // disappear because its value is empty.
  CollectedData data{{"K1", "a"}, {"K2", ""}, {"K10", "b"}, {"user_x", "y"}};
  std::string packed = buildTokenRequest(app.clientInfo(), data);
  Risk__RequestEnvelope* env = unpack(packed);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->kind, RISK__MESSAGE_KIND__KIND_DEVICE_TOKEN);
  // The body is a packed message of its own, so it is unpacked separately and has to be freed
  // separately from the envelope.
  Risk__KeyValueList* list = risk__key_value_list__unpack(nullptr, env->body.len, env->body.data);
  ASSERT_NE(list, nullptr);
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i < list->n_entries; ++i)
    got.emplace_back(list->entries[i]->key, list->entries[i]->value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"K1", "a"}, {"K10", "b"}, {"user_x", "y"}}));
  EXPECT_EQ(list->n_extras, 0u);
  risk__key_value_list__free_unpacked(list, nullptr);
  risk__request_envelope__free_unpacked(env, nullptr);
}

// No data at all and data with nothing but empty values have to give the same envelope: all three
// top-level fields are written, and the body is there with length 0.
TEST_F(TokenRequestTest, NoValueGivesEmptyListAndPresentEmptyBody) {
  for (const CollectedData& data : {CollectedData{}, CollectedData{{"K1", ""}, {"K2", ""}}}) {
    std::string packed = buildTokenRequest(app.clientInfo(), data);
    std::vector<RawField> top;
    ASSERT_TRUE(splitFields(packed, &top));
    EXPECT_EQ(test::fieldNumbers(top), (std::vector<uint32_t>{1, 2, 3}));
    // The generated struct would show an empty body as a zero length; the raw field proves that
    // its tag was written.
    const RawField* body = findField(top, 3);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->raw, std::string("\x1a\x00", 2));  // field 3, length 0
    const RawField* kind = findField(top, 2);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->raw, std::string("\x10\xea\x07", 3));  // field 2 = 1002
  }
}

// Field presence of the header: 3 only when the host number is non-zero,
// 5 never (the SDK's OS code stays 0), 8 always with 1, 10 when non-zero.
TEST_F(TokenRequestTest, HeaderFieldPresence) {
  struct Case {
    int64_t hostNumber;
    int32_t clientKind;
    std::vector<uint32_t> fields;
  };
  // The host number -5 shows that the rule is non-zero, not positive. Field 10 follows the client
  // kind and is independent of field 3.
  const Case cases[] = {
      {0, 0, {1, 2, 4, 6, 8, 9}},
      {0, 1, {1, 2, 4, 6, 8, 9, 10}},
      {42, 1, {1, 2, 3, 4, 6, 8, 9, 10}},
      {-5, 0, {1, 2, 3, 4, 6, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostNumber);
    setValue(&ClientInfo::hostNumber, c.hostNumber);
    setValue(&ClientInfo::clientKind, c.clientKind);
    std::string packed = buildTokenRequest(app.clientInfo(), {{"K1", "a"}});
    std::vector<RawField> fields = headerFields(packed);
    EXPECT_EQ(test::fieldNumbers(fields), c.fields);
    // Tag 0x40 is 8 << 3 with wire type 0, followed by the value 1.
    const RawField* marker = findField(fields, 8);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->raw, std::string("\x40\x01", 2));

    // The same bytes go through the generated code as well, which ties the field numbers above to
    // their names and checks the texts.
    Risk__RequestEnvelope* env = unpack(packed);
    ASSERT_NE(env, nullptr);
    const Risk__ClientHeader* h = env->header;
    EXPECT_EQ(h->has_host_number != 0, c.hostNumber != 0);
    if (c.hostNumber != 0) {
      EXPECT_EQ(h->host_number, c.hostNumber);
    }
    EXPECT_FALSE(h->has_os_type);
    EXPECT_TRUE(h->has_marker);
    EXPECT_EQ(h->marker, 1);
    EXPECT_STREQ(h->sdk_version, "v7_3_14r_df6398ec");
    EXPECT_STREQ(h->host_text, "host text");
    EXPECT_STREQ(h->app_key, "app-key-1");
    EXPECT_STREQ(h->api_level, "29");
    EXPECT_STREQ(h->package_name, "com.example.risk");
    // An absent text field unpacks to a null pointer, in line with field 7 missing from every list
    // above.
    EXPECT_EQ(h->reserved_text_7, nullptr);
    risk__request_envelope__free_unpacked(env, nullptr);
  }
  // The raw form of field 3: tag 0x18 then the varint of the number.
  setValue<int64_t>(&ClientInfo::hostNumber, 300);
  // 300 is 2 * 128 + 44, so the varint is 0x2c with the continuation bit, 0xac, and then 0x02.
  const std::vector<RawField> fields = headerFields(buildTokenRequest(app.clientInfo(), {}));
  const RawField* f3 = findField(fields, 3);
  ASSERT_NE(f3, nullptr);
  EXPECT_EQ(f3->raw, std::string("\x18\xac\x02", 3));
}

TEST_F(TokenRequestTest, TextsAreWrittenUpToTheirFirstZeroByteAndEmptyOnesStayPresent) {
  setValue(&ClientInfo::hostText, std::string());
  // The explicit length 3 keeps the zero byte and the "9" in the string, so the test can show that
  // only the "2" before them is written.
  setValue(&ClientInfo::apiLevelText, std::string("2\0"
                                                  "9",
                                                  3));
  std::vector<RawField> fields = headerFields(buildTokenRequest(app.clientInfo(), {}));
  const RawField* hostText = findField(fields, 2);
  ASSERT_NE(hostText, nullptr);
  // Tag 0x12 and length 0: unlike a zero host number, an empty text is not left out.
  EXPECT_EQ(hostText->raw, std::string("\x12\x00", 2));
  const RawField* api = findField(fields, 6);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->bytes, "2");
}

}  // namespace
}  // namespace risk
