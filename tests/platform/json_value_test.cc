// JsonValue itself: what each kind answers to every getter, the 64-bit
// integer range, member order, copies and moves, edits of the wrong kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace risk {
namespace {

using std::string;

// A string literal is a string, never a bool; any other pointer is refused.
static_assert(!std::is_constructible_v<JsonValue, int*>);
// Pointers convert to bool implicitly in C++, so without this refusal a forgotten dereference
// could compile and store true instead of the tree.
static_assert(!std::is_constructible_v<JsonValue, const JsonValue*>);
static_assert(std::is_constructible_v<JsonValue, char*>);
// std::vector moves its elements when it grows only if their move cannot throw. Otherwise it
// copies each one, which here would mean copying whole trees.
static_assert(std::is_nothrow_move_constructible_v<JsonValue>);
static_assert(std::is_nothrow_move_assignable_v<JsonValue>);

// Every getter is asked on every kind with a fallback that no row holds as its own value, so a
// fallback coming back means the getter refused the kind or the range. getBool is given true,
// which leaves the false row as the one that answers differently.
TEST(JsonValueTest, EachKindAnswersOnlyToItsOwnGetter) {
  const double kNoDouble = -7.5;
  struct Case {
    const char* name;
    JsonValue value;
    JsonKind kind;
    bool boolean;   // getBool(true)
    int64_t i64;    // getInt64(-99)
    uint64_t u64;   // getUint64(99)
    double number;  // getDouble(kNoDouble)
    string bytes;   // getString()
    size_t size;
  };
  const uint64_t kNoU = 99;
  const int64_t kNoI = -99;
  // Parentheses make two default elements, hence the size of 2 expected below. Braces, as in
  // Array{1, 2}, would list the elements instead.
  JsonValue::Array items(2);
  // A writable array decays to char*, not const char*, so this row covers the pointer type that
  // could otherwise slip into a bool conversion.
  char mutableText[] = "mutable";
  JsonValue::Object members{{"a", 1}};
  // Range matters as well as kind. -5 has no unsigned form, so getUint64 gives 99. 2^63 is one
  // above the largest int64_t, so getInt64 gives -99, while getDouble is exact because a power of
  // two fits a double. 3.0 stays a double, and the integer getters refuse it although it has no
  // fraction.
  const Case cases[] = {
      {"null", JsonValue(), JsonKind::kNull, true, kNoI, kNoU, kNoDouble, "", 0},
      {"nullptr", JsonValue(nullptr), JsonKind::kNull, true, kNoI, kNoU, kNoDouble, "", 0},
      {"false", JsonValue(false), JsonKind::kBool, false, kNoI, kNoU, kNoDouble, "", 0},
      {"zero", JsonValue(0), JsonKind::kInt, true, 0, 0, 0.0, "", 0},
      {"negative", JsonValue(-5), JsonKind::kInt, true, -5, kNoU, -5.0, "", 0},
      {"unsigned small", JsonValue(5u), JsonKind::kInt, true, 5, 5, 5.0, "", 0},
      {"2^63", JsonValue(uint64_t{1} << 63), JsonKind::kInt, true, kNoI, uint64_t{1} << 63,
       9223372036854775808.0, "", 0},
      {"double", JsonValue(2.5), JsonKind::kDouble, true, kNoI, kNoU, 2.5, "", 0},
      {"integral double", JsonValue(3.0), JsonKind::kDouble, true, kNoI, kNoU, 3.0, "", 0},
      {"string of a number", JsonValue("12"), JsonKind::kString, true, kNoI, kNoU, kNoDouble, "12",
       0},
      {"string true", JsonValue("true"), JsonKind::kString, true, kNoI, kNoU, kNoDouble, "true", 0},
      {"char pointer", JsonValue(mutableText), JsonKind::kString, true, kNoI, kNoU, kNoDouble,
       "mutable", 0},
      {"bytes", JsonValue(string("a\0b", 3)), JsonKind::kString, true, kNoI, kNoU, kNoDouble,
       string("a\0b", 3), 0},
      {"array", JsonValue(items), JsonKind::kArray, true, kNoI, kNoU, kNoDouble, "", 2},
      {"object", JsonValue(members), JsonKind::kObject, true, kNoI, kNoU, kNoDouble, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue& v = c.value;
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.getBool(true), c.boolean);
    EXPECT_EQ(v.getInt64(kNoI), c.i64);
    EXPECT_EQ(v.getUint64(kNoU), c.u64);
    EXPECT_EQ(v.getDouble(kNoDouble), c.number);
    EXPECT_EQ(v.getString(), c.bytes);
    EXPECT_EQ(v.size(), c.size);
    // These three accessors return null for any other kind, so a caller can test the kind and
    // reach the content in one step.
    EXPECT_EQ(v.bytes() != nullptr, c.kind == JsonKind::kString);
    EXPECT_EQ(v.array() != nullptr, c.kind == JsonKind::kArray);
    EXPECT_EQ(v.object() != nullptr, c.kind == JsonKind::kObject);
    EXPECT_EQ(v.isNumber(), c.kind == JsonKind::kInt || c.kind == JsonKind::kDouble);
    EXPECT_TRUE(v == JsonValue(v));
  }
}

// Integer and double zero both print as 0, so the text alone cannot tell them apart and the kind
// is compared as well.
TEST(JsonValueTest, ZeroValueOfEachKind) {
  const struct {
    JsonKind kind;
    const char* text;
  } cases[] = {
      {JsonKind::kNull, "null"}, {JsonKind::kBool, "false"},  {JsonKind::kInt, "0"},
      {JsonKind::kDouble, "0"},  {JsonKind::kString, "\"\""}, {JsonKind::kArray, "[]"},
      {JsonKind::kObject, "{}"},
  };
  for (const auto& c : cases) {
    const JsonValue v(c.kind);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(jsonDump(v), c.text);
  }
}

// Each edge value is printed, parsed back and compared. A detour through double, with its 53-bit
// mantissa, would fail here: 18446744073709551614 would round to 2^64.
TEST(JsonValueTest, SixtyFourBitIntegersAreExactAtEveryEdge) {
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const uint64_t kUMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    JsonValue value;
    string text;
    bool fitsSigned;
    bool fitsUnsigned;
  } cases[] = {
      {JsonValue(kMin), "-9223372036854775808", true, false},
      {JsonValue(kMin + 1), "-9223372036854775807", true, false},
      {JsonValue(-1), "-1", true, false},
      {JsonValue(kMax), "9223372036854775807", true, true},
      {JsonValue(static_cast<uint64_t>(kMax)), "9223372036854775807", true, true},
      {JsonValue(static_cast<uint64_t>(kMax) + 1), "9223372036854775808", false, true},
      {JsonValue(kUMax), "18446744073709551615", false, true},
      {JsonValue(kUMax - 1), "18446744073709551614", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jsonDump(c.value), c.text);
    JsonValue parsed;
    ASSERT_TRUE(jsonParse(c.text, &parsed));
    EXPECT_TRUE(parsed.isInt());
    EXPECT_TRUE(parsed == c.value);
    // A result of 42 means the getter fell back. For the smallest int64_t, getUint64(42) gives 42,
    // which matches fitsUnsigned being false.
    EXPECT_EQ(parsed.getInt64(42) != 42, c.fitsSigned);  // 42 is in no case
    EXPECT_EQ(parsed.getUint64(42) != 42, c.fitsUnsigned);
    // The check above shows only that some number came back. Comparing the digits shows it is the
    // right one.
    if (c.fitsSigned) {
      EXPECT_EQ(std::to_string(parsed.getInt64()), c.text);
    }
    if (c.fitsUnsigned) {
      EXPECT_EQ(std::to_string(parsed.getUint64()), c.text);
    }
  }
  // The same number given signed or unsigned is one value.
  EXPECT_TRUE(JsonValue(int64_t{7}) == JsonValue(uint64_t{7}));
  // Both operands have the same 64 bits, all ones, so equality must take the sign into account and
  // not just the stored bits.
  EXPECT_FALSE(JsonValue(-1) == JsonValue(kUMax));
  EXPECT_FALSE(JsonValue(1) == JsonValue(1.0));  // kinds differ
}

TEST(JsonValueTest, MembersIterateInUnsignedByteOrder) {
  JsonValue o;
  // Where char is signed, "\xff" is -1 and a plain char comparison would put it before "a". The
  // key with a NUL needs its explicit length, and it sorts after "a", its prefix, and before "aa",
  // because 0 is below 'a'.
  const string keys[] = {"\xff", "b", "\x80", "aa", string("a\0b", 3), "", "\x7f", "a", "\xc3\xa9"};
  // Each key is also its own value, so the loop below can tell whether a value stayed with its
  // key. The first set turns the null into an object.
  for (const string& k : keys) ASSERT_NE(o.set(k, k), nullptr);
  std::vector<string> order;
  for (const auto& member : *o.object()) {
    EXPECT_EQ(member.second.getString(), member.first);
    order.push_back(member.first);
  }
  EXPECT_EQ(order, (std::vector<string>{"", "a", string("a\0b", 3), "aa", "b", "\x7f", "\x80",
                                        "\xc3\xa9", "\xff"}));
  JsonValue back;
  // "\xff" and "\x80" are not valid UTF-8 on their own, yet dumping and parsing must return the
  // same bytes.
  ASSERT_TRUE(jsonParse(jsonDump(o), &back));
  EXPECT_TRUE(back == o);
}

TEST(JsonValueTest, CopiesAreDeepAndMovesTakeTheTree) {
  // The text must be too long for the buffer inside a std::string. A short string would live in
  // the object itself, and its data() address would change on a move.
  const string longText(1000, 'x');
  JsonValue original;
  // set returns a pointer to the stored value, so push works on the array inside the tree and not
  // on a temporary.
  original.set("list", JsonValue(JsonKind::kArray))->push(longText);
  original.set("inner", JsonValue(JsonValue::Object{{"k", "v"}}));

  // The edits reach a nested string, a nested object and the top level, so a copy that shared
  // storage at any of these depths would change the original too.
  JsonValue copy = original;
  copy.find("list")->item(0)->bytes()->append("y");
  copy.find("inner")->set("k", 2);
  copy.find("inner")->erase("missing");
  copy.set("added", true);
  EXPECT_EQ(jsonDump(original), "{\"inner\": {\"k\": \"v\"}, \"list\": [\"" + longText + "\"]}");
  EXPECT_EQ(jsonDump(copy),
            "{\"added\": true, \"inner\": {\"k\": 2}, \"list\": [\"" + longText + "y\"]}");

  JsonValue assigned(5);
  assigned = copy;
  copy.find("inner")->erase("k");
  EXPECT_EQ(jsonDump(*assigned.find("inner")), "{\"k\": 2}");

  // A move hands over the storage itself: the long string is not copied.
  const char* textStorage = original.find("list")->item(0)->bytes()->data();
  JsonValue moved = std::move(original);
  EXPECT_TRUE(original.isNull());  // a move leaves null behind
  EXPECT_EQ(moved["list"][0].getString().data(), textStorage);
  JsonValue target(JsonKind::kArray);
  // The target already holds an array, so this covers replacing existing content, unlike the move
  // construction above.
  target = std::move(moved);
  EXPECT_TRUE(moved.isNull());
  EXPECT_EQ(target["list"][0].getString().data(), textStorage);

  JsonValue a("a");
  JsonValue b(JsonValue::Array{1, 2});
  swap(a, b);
  EXPECT_EQ(jsonDump(a), "[1, 2]");
  EXPECT_EQ(jsonDump(b), "\"a\"");
}

// The source of each assignment lies inside its target. Freeing the target's old content first
// would destroy the source before it was read.
TEST(JsonValueTest, AssigningAPartOfItselfKeepsThatPart) {
  JsonValue v;
  v.set("a", JsonValue(JsonValue::Array{"x", JsonValue(JsonValue::Object{{"b", 1}})}));
  v = v["a"];  // copy of a member into its own parent
  EXPECT_EQ(jsonDump(v), "[\"x\", {\"b\": 1}]");
  // v is now the array ["x", {"b": 1}], and its second item must be taken out before that array is
  // released.
  v = std::move(*v.item(1));  // move of an item into its own parent
  EXPECT_EQ(jsonDump(v), "{\"b\": 1}");
  JsonValue& same = v;
  v = same;
  v = std::move(same);
  EXPECT_EQ(jsonDump(v), "{\"b\": 1}");
  v.set("c", v);  // the value passed is a copy taken before the edit
  EXPECT_EQ(jsonDump(v), "{\"b\": 1, \"c\": {\"b\": 1}}");
}

TEST(JsonValueTest, EditsOfTheWrongKindChangeNothing) {
  JsonValue fresh;
  EXPECT_TRUE(fresh.push(1));  // null becomes an array
  EXPECT_EQ(jsonDump(fresh), "[1]");
  JsonValue freshObject;
  EXPECT_NE(freshObject.set("k", 1), nullptr);  // null becomes an object
  EXPECT_EQ(jsonDump(freshObject), "{\"k\": 1}");

  // Null is left out because push and set would convert it, as shown above. These six kinds must
  // refuse such edits.
  JsonValue values[] = {JsonValue(true),
                        JsonValue(3),
                        JsonValue(1.5),
                        JsonValue("s"),
                        JsonValue(JsonValue::Array{1}),
                        JsonValue(JsonValue::Object{{"k", 1}})};
  for (JsonValue& v : values) {
    const string before = jsonDump(v);
    if (!v.isArray()) {
      EXPECT_FALSE(v.push(2)) << before;
      EXPECT_EQ(v.item(0), nullptr) << before;
      // Indexing gives a null value where item gives a null pointer, so reads can be chained
      // without a check at each step.
      EXPECT_TRUE(v[0].isNull()) << before;
    }
    if (!v.isObject()) {
      EXPECT_EQ(v.set("k", 2), nullptr) << before;
      EXPECT_FALSE(v.erase("k")) << before;
      EXPECT_EQ(v.find("k"), nullptr) << before;
      EXPECT_TRUE(v["k"].isNull()) << before;
    }
    // The array has one item, at index 0, and the other kinds have none, so index 1 misses for all
    // six.
    EXPECT_EQ(v.item(1), nullptr) << before;  // out of range
    EXPECT_FALSE(v.erase("absent")) << before;
    // A refused edit must also leave the kind alone, which comparing the whole dump would show.
    EXPECT_EQ(jsonDump(v), before);
  }
}

TEST(JsonValueTest, ParsedTreeEditsInPlace) {
  JsonValue doc;
  ASSERT_TRUE(jsonParse("{\"pkg\": {\"a\": \"1\", \"b\": \"2\"}, \"z\": [0]}", &doc));
  // The pointer leads into doc itself, so edits made through it appear in the final dump without
  // being stored back.
  JsonValue* package = doc.find("pkg");
  ASSERT_NE(package, nullptr);
  const JsonValue* b = package->find("b");
  package->set("c", "3");
  package->erase("a");
  *package->find("b")->bytes() += "!";
  doc.find("z")->array()->front() = JsonValue(JsonKind::kObject);
  EXPECT_EQ(package->find("b"), b);  // members stay where they are while others change
  EXPECT_EQ(jsonDump(doc), "{\"pkg\": {\"b\": \"2!\", \"c\": \"3\"}, \"z\": [{}]}");
}

}  // namespace
}  // namespace risk
