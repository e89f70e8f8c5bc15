// The JSON module: json11's text, json11's parse rules.
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace risk {
namespace {

using std::string;

// Checks writing and parsing of JSON values byte by byte, mostly through tables whose rows pair an
// input with its expected text or failure. Values go through jsonDump, texts through jsonParse and
// back through jsonDump, so a parse result is judged by the text it writes. Byte strings are often
// turned into hex pairs before comparison, which makes control bytes and invalid UTF-8 readable in
// a failure message. The later tests cover what tables show poorly: key order, NUL bytes in keys,
// round trips and the depth limit. The tests share no state, only the small helpers that build
// arrays, nested text and hex.
string hex(const string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  string out;
  // Reading the byte as unsigned keeps the index in 0 to 15. With a signed char, 0xff would be -1
  // and c >> 4 would index before the table. As it stands, 0xff gives "ff ".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

// The name only labels a failure; the written text is what gets compared, so one row can hold a
// value of any kind.
struct DumpCase {
  const char* name;
  JsonValue value;
  string text;
};

// Elements convert implicitly to JsonValue, so a row can mix 1, "a" and nested arrays. An empty
// list gives [], not null.
JsonValue arrayOf(std::initializer_list<JsonValue> items) {
  JsonValue a(JsonKind::kArray);
  for (const JsonValue& v : items) a.push(v);
  return a;
}

TEST(JsonDumpTest, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // Integers keep every digit, while doubles are written with up to 17 significant digits, so 0.1
  // becomes 0.10000000000000001 and 3.0 becomes 3. NaN and the infinities have no JSON form and
  // become null. Among bytes from 0x80 up, only the full sequences E2 80 A8 and E2 80 A9 are
  // escaped; the neighbour E2 80 AA, a cut sequence and invalid UTF-8 pass through. Text holding a
  // NUL needs an explicit length, or the string would end there.
  const DumpCase cases[] = {
      {"null", JsonValue(), "null"},
      {"true", JsonValue(true), "true"},
      {"false", JsonValue(false), "false"},
      {"int", JsonValue(-42), "-42"},
      {"ms", JsonValue(int64_t{1734567890123}), "1734567890123"},
      {"int64 max", JsonValue(int64_t{INT64_MAX}), "9223372036854775807"},
      {"int64 min", JsonValue(int64_t{INT64_MIN}), "-9223372036854775808"},
      {"uint64 max", JsonValue(uint64_t{UINT64_MAX}), "18446744073709551615"},
      {"double", JsonValue(0.1), "0.10000000000000001"},
      {"integral double", JsonValue(3.0), "3"},
      {"big double", JsonValue(1e300), "1.0000000000000001e+300"},
      {"negative zero", JsonValue(-0.0), "-0"},
      {"nan", JsonValue(std::nan("")), "null"},
      {"inf", JsonValue(inf), "null"},
      {"-inf", JsonValue(-inf), "null"},
      {"empty string", jsonString(""), "\"\""},
      {"quote and backslash", jsonString("a\"b\\c/"), "\"a\\\"b\\\\c/\""},
      {"short escapes", jsonString("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\""},
      {"control bytes", jsonString(string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\""},
      {"nul", jsonString(string("a\0b", 3)), "\"a\\u0000b\""},
      {"u2028", jsonString("x\xe2\x80\xa8y"), "\"x\\u2028y\""},
      {"u2029", jsonString("\xe2\x80\xa9"), "\"\\u2029\""},
      {"u202a unchanged", jsonString("\xe2\x80\xaa"), "\"\xe2\x80\xaa\""},
      {"cut u2028 unchanged", jsonString("\xe2\x80"), "\"\xe2\x80\""},
      {"invalid utf-8 unchanged", jsonString("\xff\xfe\x80"), "\"\xff\xfe\x80\""},
      {"modified utf-8 unchanged", jsonString("\xc0\x80\xed\xa0\xbd\xed\xb8\x80"),
       "\"\xc0\x80\xed\xa0\xbd\xed\xb8\x80\""},
      {"empty array", JsonValue(JsonKind::kArray), "[]"},
      {"empty object", JsonValue(JsonKind::kObject), "{}"},
      {"array", arrayOf({1, "a", JsonValue(), arrayOf({}), arrayOf({true})}),
       "[1, \"a\", null, [], [true]]"},
  };
  for (const DumpCase& c : cases) {
    EXPECT_EQ(hex(jsonDump(c.value)), hex(c.text)) << c.name;
  }
}

TEST(JsonDumpTest, KeysInAscendingUnsignedByteOrder) {
  JsonValue o(JsonKind::kObject);
  const string keys[] = {"b", "\x80", "aa", string("a\0b", 3), "B", "\x7f", "", "a", "\xff"};
  int n = 0;
  // Values count from 1 in insertion order, so the expected text shows where each key came from:
  // "aa" went in third and carries 3. A signed byte comparison would put 0x80 and 0xff ahead of
  // "B".
  for (const string& k : keys) o.set(k, ++n);
  o.set("b", 0);  // each key once; the later value
  EXPECT_EQ(hex(jsonDump(o)),
            hex(string("{\"\": 7, \"B\": 5, \"a\": 8, \"a\\u0000b\": 4, \"aa\": 3, \"b\": 0, "
                       "\"\x7f\": 6, \"\x80\": 2, \"\xff\": 9}")));
}

TEST(JsonDumpTest, NestedObject) {
  JsonValue o(JsonKind::kObject);
  o.set("msg", jsonString("a\"b"));
  // The braces make this an exact 64-bit integer, so the millisecond count is written without an
  // exponent or lost digits.
  o.set("ts", int64_t{1734567890123});
  o.set("event", 3);
  o.set("code", 5);
  o.set("list", arrayOf({JsonValue(JsonKind::kObject), 2.5}));
  EXPECT_EQ(jsonDump(o),
            "{\"code\": 5, \"event\": 3, \"list\": [{}, 2.5], \"msg\": \"a\\\"b\", "
            "\"ts\": 1734567890123}");
}

// The input is a std::string so that a row can contain a NUL byte. For a rejected input the dump
// stays empty and is not compared.
struct ParseCase {
  string text;
  bool ok;
  string dump;  // jsonDump of the result when ok
};

TEST(JsonParseTest, Table) {
  // An escaped surrogate pair joins into one character: D83D and DE00 give U+1F600, four bytes. A
  // lone or reversed surrogate is still accepted and becomes three bytes of its own. Integers stay
  // exact up to 18446744073709551615; one more falls back to a double. The text -0 reads as
  // integer 0, unlike the double -0.0, which is written as -0. 1e999 parses, but its value is
  // written as null.
  const ParseCase cases[] = {
      // values and white space
      {" {\"b\": 1, \"a\": [true, false, null]} \r\n\t", true,
       "{\"a\": [true, false, null], \"b\": 1}"},
      {"{\"a\":1,\"a\":2}", true, "{\"a\": 2}"},
      {"[]", true, "[]"},
      {"{}", true, "{}"},
      {"\"top\"", true, "\"top\""},
      {"null", true, "null"},
      // strings
      {"\"\\u00e9\\u00E9\"", true, "\"\xc3\xa9\xc3\xa9\""},
      {"\"\\ud83d\\ude00\"", true, "\"\xf0\x9f\x98\x80\""},
      {"\"\\ud83d\"", true, "\"\xed\xa0\xbd\""},
      {"\"\\ud83dx\"", true, "\"\xed\xa0\xbdx\""},
      {"\"\\ude00\\ud83d\"", true, "\"\xed\xb8\x80\xed\xa0\xbd\""},
      {"\"\\u2028\"", true, "\"\\u2028\""},
      {"\"\\u0000\\u001F\"", true, "\"\\u0000\\u001f\""},
      {"\"\\/\\\\\\\"\\b\\f\\n\\r\\t\"", true, "\"/\\\\\\\"\\b\\f\\n\\r\\t\""},
      {"\"\x7f\xff\xc0\x80\"", true, "\"\x7f\xff\xc0\x80\""},
      {string("\"a\x01\"", 4), false, ""},
      {"\"a\tb\"", false, ""},
      {"\"a\nb\"", false, ""},
      {string("\"a\0b\"", 5), false, ""},
      {"\"abc", false, ""},
      {"\"\\x\"", false, ""},
      {"\"\\u12g4\"", false, ""},
      {"\"\\u12\"", false, ""},
      {"'a'", false, ""},
      // numbers
      {"-0", true, "0"},
      {"1.5e3", true, "1500"},
      {"1E2", true, "100"},
      {"-2.5E-1", true, "-0.25"},
      {"1734567890123", true, "1734567890123"},
      {"9223372036854775807", true, "9223372036854775807"},
      {"-9223372036854775808", true, "-9223372036854775808"},
      {"9223372036854775808", true, "9223372036854775808"},
      {"18446744073709551615", true, "18446744073709551615"},
      {"18446744073709551616", true, "1.8446744073709552e+19"},
      {"-9223372036854775809", true, "-9.2233720368547758e+18"},
      {"1e999", true, "null"},
      {"01", false, ""},
      {"-", false, ""},
      {"1.", false, ""},
      {".5", false, ""},
      {"1e", false, ""},
      {"1e+", false, ""},
      {"+1", false, ""},
      {"0x10", false, ""},
      {"NaN", false, ""},
      {"Infinity", false, ""},
      // structure
      {"", false, ""},
      {" ", false, ""},
      {"tru", false, ""},
      {"nul", false, ""},
      {"[1,]", false, ""},
      {"[,1]", false, ""},
      {"[1 2]", false, ""},
      {"{\"a\":1,}", false, ""},
      {"{a:1}", false, ""},
      {"{\"a\" 1}", false, ""},
      {"{\"a\":}", false, ""},
      {"[", false, ""},
      {"{", false, ""},
      // trailing text and comments
      {"1 2", false, ""},
      {"{} x", false, ""},
      {"[]]", false, ""},
      {"truex", false, ""},
      {string("1\0", 2), false, ""},
      {"// c\n1", false, ""},
      {"/* c */ 1", false, ""},
      {"1 // c", false, ""},
      {"1 /* c */", false, ""},
      {"[1, /* c */ 2]", false, ""},
      {"# c\n1", false, ""},
  };
  for (const ParseCase& c : cases) {
    // Starting from 7 proves that a failed parse resets the result to null; a default value would
    // be null already and hide a missing reset.
    JsonValue v(7);
    const bool ok = jsonParse(c.text, &v);
    EXPECT_EQ(ok, c.ok) << "[" << c.text << "]";
    if (ok && c.ok) {
      EXPECT_EQ(hex(jsonDump(v)), hex(c.dump)) << "[" << c.text << "]";
    } else if (!ok) {
      EXPECT_TRUE(v.isNull()) << "[" << c.text << "]";
    }
  }
}

TEST(JsonParseTest, EscapedNulDecodesToAByte) {
  JsonValue v;
  ASSERT_TRUE(jsonParse("{\"k\\u0000\": \"a\\u0000b\"}", &v));
  ASSERT_TRUE(v.isObject());
  // The size must be asserted before begin() is dereferenced, since an empty object has no first
  // entry.
  ASSERT_EQ(v.size(), 1u);
  // The key is copied with its full length of two bytes, so the lookup below also tests that the
  // NUL counts as part of the key.
  const string key = v.object()->begin()->first;
  EXPECT_EQ(key, string("k\0", 2));
  EXPECT_EQ(jsonStringBytes(v[key]), string("a\0b", 3));
  EXPECT_TRUE(jsonParse("1", nullptr));  // the result may be discarded
  EXPECT_FALSE(jsonParse("x", nullptr));
}

TEST(JsonParseTest, ModifiedUtf8SurvivesWriteAndParse) {
  // None of these texts equals "list", so the second set() below cannot replace the entry stored
  // under the text itself.
  const string texts[] = {
      string("a\xc0\x80z"),                        // NUL as C0 80
      string("\xed\xa0\xbd\xed\xb8\x80"),          // U+1F600 as two surrogates
      string("\xed\xa0\xbd"),                      // a lone surrogate
      string("\xe2\x80\xa8\xe2\x80\xa9\xe2\x80"),  // escaped on write, one cut
      string("\x00\x01\x1f\"\\\x7f\x80\xff", 8),
  };
  for (const string& t : texts) {
    JsonValue o(JsonKind::kObject);
    o.set(t, jsonString(t));
    o.set("list", arrayOf({jsonString(t)}));
    JsonValue back;
    // A failed parse ends the test here, before the lookups below read from a null value.
    ASSERT_TRUE(jsonParse(jsonDump(o), &back)) << hex(t);
    EXPECT_EQ(hex(jsonStringBytes(back[t])), hex(t));
    EXPECT_EQ(hex(jsonStringBytes(back["list"][0])), hex(t));
    EXPECT_EQ(jsonDump(back), jsonDump(o));
  }
}

// Depth 2 with "[", "1" and "]" gives [[1]]. An empty close leaves the brackets open, which makes
// unfinished input.
string nested(int depth, const string& open, const string& inner, const string& close) {
  string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParseTest, NestingLimit) {
  // The top-level value is at depth 0; a value deeper than 200 fails.
  struct Case {
    string text;
    bool ok;
  } cases[] = {
      {nested(200, "[", "1", "]"), true},
      {nested(201, "[", "1", "]"), false},
      {nested(201, "[", "", "]"), true},  // the innermost [] holds no value
      {nested(202, "[", "", "]"), false},
      {nested(200, "{\"a\": ", "1", "}"), true},
      {nested(201, "{\"a\": ", "1", "}"), false},
      {nested(100000, "[", "", ""), false},
      {nested(100000, "[", "", "]"), false},
      {nested(100000, "{\"a\":", "", ""), false},
      {nested(50000, "[{\"a\":", "", "}]"), false},
  };
  // In the first row the outer array is at depth 0 and the 1 at depth 200, the last level allowed.
  // With 201 empty arrays the innermost is itself at depth 200, so that passes too. The 50000 row
  // opens two levels per repeat, 100000 in total; such inputs must return false rather than
  // exhaust the stack.
  for (const Case& c : cases) {
    JsonValue v;
    // Only the size is printed on failure, because the longest texts run to hundreds of thousands
    // of characters.
    EXPECT_EQ(jsonParse(c.text, &v), c.ok) << c.text.size();
    if (c.ok) {
      EXPECT_EQ(jsonDump(v), c.text);  // compact input reads back the same
    }
  }
}

TEST(JsonStringTest, BytesInAndOut) {
  const string bytes("a\0\xff", 3);
  EXPECT_EQ(jsonStringBytes(jsonString(bytes)), bytes);
  // A value that is not a string yields empty bytes, so an empty result alone does not tell ""
  // from a number, null or an object.
  EXPECT_EQ(jsonStringBytes(JsonValue(5)), "");
  EXPECT_EQ(jsonStringBytes(JsonValue()), "");
  EXPECT_EQ(jsonStringBytes(JsonValue(JsonKind::kObject)), "");
}

}  // namespace
}  // namespace risk
