// Decoding of token replies: the envelope's required fields, the status and
// kind rules and the token text.
#include "wire/token_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/risk_messages.pb-c.h"

namespace risk {
namespace {

// The token is passed as a C string, so it would end at a zero byte. "tok-123" packs to nine
// bytes: the tag 0x0a, the length 7 and the text. The const_cast only satisfies the struct's field
// type; packing reads the text.
std::string packTokenBody(const std::string& token) {
  Risk__TokenBody body;
  risk__token_body__init(&body);
  body.token = const_cast<char*>(token.c_str());
  std::string out(risk__token_body__get_packed_size(&body), '\0');
  risk__token_body__pack(&body, reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

// Kind and status are plain ints so that tests can also pack combinations the server should not
// send. env.body borrows the storage of body, which has to stay alive until the pack call is done.
std::string packEnvelope(int kind, int status, const std::string& body) {
  Risk__ResponseEnvelope env;
  risk__response_envelope__init(&env);
  env.kind = static_cast<Risk__MessageKind>(kind);
  env.status = static_cast<Risk__ResponseStatus>(status);
  env.body.len = body.size();
  env.body.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
  std::string out(risk__response_envelope__get_packed_size(&env), '\0');
  risk__response_envelope__pack(&env, reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

TEST(TokenReplyTest, CodesForEveryKindOfReply) {
  const std::string token = packTokenBody("tok-123");
  struct Case {
    const char* name;
    std::string reply;
    int32_t code;
  };
  const Case cases[] = {
      {"ok", packEnvelope(1002, 0, token), kTokenReplyOk},
      {"status -10006", packEnvelope(1002, -10006, token), kTokenReplyBusy},
      {"status -10001", packEnvelope(1002, -10001, token), kTokenReplyRefused},
      {"kind 1001", packEnvelope(1001, 0, token), kTokenReplyRefused},
      {"empty body", packEnvelope(1002, 0, ""), kTokenReplyRefused},
      {"-10006 beats an empty body", packEnvelope(1001, -10006, ""), kTokenReplyBusy},
      {"body no TokenBody", packEnvelope(1002, 0, "\xff\xff\xff"), kTokenReplyUndecodable},
      {"body without its token", packEnvelope(1002, 0, std::string("\x10\x01", 2)),
       kTokenReplyUndecodable},
      {"empty reply", "", kTokenReplyEmpty},
      {"empty token", packEnvelope(1002, 0, packTokenBody("")), kTokenReplyEmptyToken},
      {"token empty before its zero byte", packEnvelope(1002, 0, std::string("\x0a\x04\0tok", 6)),
       kTokenReplyEmptyToken},
      {"no protocol buffer", "plain text reply", kTokenReplyUndecodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = "untouched";
    EXPECT_EQ(unpackTokenReply(c.reply, nullptr, nullptr, &got), c.code);
    EXPECT_EQ(got, c.code == kTokenReplyOk ? "tok-123" : "untouched");
  }
}

TEST(TokenReplyTest, ReportsStatusAndKindOfAnUnpackedEnvelope) {
  // The starting value 1 differs from both expected numbers, so a missing write would show. Status
  // and kind are reported although the reply is refused.
  int32_t status = 1, kind = 1;
  EXPECT_EQ(unpackTokenReply(packEnvelope(1005, -10003, "x"), &status, &kind, nullptr),
            kTokenReplyRefused);
  EXPECT_EQ(status, -10003);
  EXPECT_EQ(kind, 1005);
}

// Numbers that are no declared enumerator (here kind -22, status 7) are
// read as plain numbers and refused.
TEST(TokenReplyTest, UndeclaredEnumeratorValuesAreRefused) {
  // A negative enum value is sign-extended to 64 bits, so -22 takes ten varint bytes after the tag
  // 0x08.
  const std::string kind("\x08\xea\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11);
  // Tag 0x12 is field 2, length-delimited; its length 5 covers 0x0a, 0x03 and "tok".
  const std::string body = std::string("\x12\x05", 2) + packTokenBody("tok");
  int32_t status = 1, gotKind = 1;
  EXPECT_EQ(unpackTokenReply(kind + body + std::string("\x18\x00", 2), &status, &gotKind, nullptr),
            kTokenReplyRefused);
  EXPECT_EQ(gotKind, -22);
  // 1002 is 7 * 128 + 106: the low seven bits, 0x6a, get the continuation bit and become 0xea,
  // then 0x07 follows.
  const std::string okKind("\x08\xea\x07", 3);
  EXPECT_EQ(
      unpackTokenReply(okKind + body + std::string("\x18\x07", 2), &status, &gotKind, nullptr),
      kTokenReplyRefused);
  EXPECT_EQ(status, 7);
}

// Each of the three required fields of the envelope is needed.
TEST(TokenReplyTest, EnvelopeMissingARequiredFieldDoesNotUnpack) {
  const std::string kind("\x08\xea\x07", 3);                                       // field 1 = 1002
  const std::string body = std::string("\x12\x09", 2) + packTokenBody("tok-123");  // field 2
  const std::string status("\x18\x00", 2);                                         // field 3 = 0
  // The complete envelope has to succeed first; otherwise the failures below could come from a
  // badly built piece instead of the missing field.
  ASSERT_EQ(unpackTokenReply(kind + body + status, nullptr, nullptr, nullptr), kTokenReplyOk);
  for (const std::string& reply : {kind + body, kind + status, body + status}) {
    EXPECT_EQ(risk__response_envelope__unpack(nullptr, reply.size(),
                                              reinterpret_cast<const uint8_t*>(reply.data())),
              nullptr);
    EXPECT_EQ(unpackTokenReply(reply, nullptr, nullptr, nullptr), kTokenReplyUndecodable);
  }
}

TEST(TokenReplyTest, TokenEndsAtItsFirstZeroByte) {
  std::string token;
  // The literal is split because the hex escape would otherwise take in the "a" and "b" as further
  // digits. The length byte 5 counts the zero byte, and the explicit 7 keeps it in the string.
  const std::string body = std::string(
      "\x0a\x05"
      "ab\0cd",
      7);
  EXPECT_EQ(unpackTokenReply(packEnvelope(1002, 0, body), nullptr, nullptr, &token), kTokenReplyOk);
  EXPECT_EQ(token, "ab");
}

}  // namespace
}  // namespace risk
