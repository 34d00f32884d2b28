// The MessagePack reader and writer: every marker both ways, and the errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.h"
#include "core/serde/msgpack.h"

namespace corvexa::core::serde {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;

// Builds n copies of c, so the table below can cross a length limit without spelling the text out.
Value repeat(char c, std::size_t n, bool bin = false) {
  return bin ? Value::binary(std::string(n, c)) : Value::string(std::string(n, c));
}

TEST(SerdeMsgpack, WritesTheSmallestFormAndReadsItBack) {
  struct Case {
    Value value;
    std::string prefix;  // the whole encoding, or its head for long values
  };
  // The values stand on both sides of the format's limits: 127 fits in the marker byte itself, 128
  // needs cc and one more byte, and 256 needs cd and two. Below zero, -32 is the single byte e0
  // while -33 becomes d0df.
  const std::vector<Case> cases = {
      {Value(), "c0"},
      {Value::boolean(false), "c2"},
      {Value::boolean(true), "c3"},
      {Value::uinteger(0), "00"},
      {Value::uinteger(127), "7f"},
      {Value::uinteger(128), "cc80"},
      {Value::uinteger(255), "ccff"},
      {Value::uinteger(256), "cd0100"},
      {Value::uinteger(65536), "ce00010000"},
      {Value::uinteger(4294967296ULL), "cf0000000100000000"},
      {Value::integer(-1), "ff"},
      {Value::integer(-32), "e0"},
      {Value::integer(-33), "d0df"},
      {Value::integer(-128), "d080"},
      {Value::integer(-129), "d1ff7f"},
      {Value::integer(-32769), "d2ffff7fff"},
      {Value::integer(-2147483649LL), "d3ffffffff7fffffff"},
      {Value::floating(1.5), "cb3ff8000000000000"},
      {Value::floating(1.5, true), "ca3fc00000"},
      {Value::string(""), "a0"},
      {repeat('a', 31), "bf6161"},
      {repeat('a', 32), "d920"},
      {repeat('a', 256), "da0100"},
      {repeat('a', 65536), "db00010000"},
      {Value::binary("\x01\x02"), "c4020102"},
      {repeat('b', 256, true), "c50100"},
      {repeat('b', 65536, true), "c600010000"},
      {Value::array(Array(15)), "9f"},
      {Value::array(Array(16)), "dc0010"},
      {Value::array(Array(65536)), "dd00010000"},
  };
  for (const auto& c : cases) {
    const auto bytes = write_msgpack(c.value);
    // substr stops at the end of a short encoding, so one comparison serves both whole encodings
    // and heads such as dd00010000, the five bytes in front of 65536 elements.
    EXPECT_EQ(hex(bytes).substr(0, c.prefix.size()), c.prefix) << c.prefix;
    auto back = parse_msgpack(bytes);
    ASSERT_TRUE(back) << c.prefix << ": " << back.error().display();
    EXPECT_EQ(*back, c.value) << c.prefix;
    // The width is compared as well, since 1.5 may come as ca or as cb and has to keep its form.
    EXPECT_EQ(back->is_single_float(), c.value.is_single_float());
  }
}

TEST(SerdeMsgpack, MapsKeepAnyKeyAndTheirOrder) {
  Map m;
  m.emplace_back(Value::string("b"), Value::uinteger(1));
  m.emplace_back(Value::uinteger(7), Value::array());
  m.emplace_back(Value::string("b"), Value());
  const auto bytes = write_msgpack(Value::map(m));
  // 83 opens three entries: a16201 is "b" to 1, 0790 is 7 to an empty array, and a162c0 is "b" to
  // nil. The repeated key stays an entry of its own, so a Map must not be treated as having unique
  // keys.
  EXPECT_EQ(hex(bytes), "83a162010790a162c0");
  auto back = parse_msgpack(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value::map(m));
  // The second key, 07, follows 83 a1 62 01 and so begins at offset 4.
  EXPECT_EQ(back->as_map()[1].first.span().begin, 4u);
  // The sized forms are read too, though the writer prefers fixmap.
  auto wide = parse_msgpack(unhex("de0001a161d0fe" "d0fe"));
  ASSERT_FALSE(wide);  // a byte after the value
  auto sized = parse_msgpack(unhex("de0001a161d0fe"));
  ASSERT_TRUE(sized);
  // de0001 is a map with the two-byte count 1, and d0fe is the signed byte -2.
  EXPECT_EQ(sized->as_map()[0].second.as_int(), -2);
}

TEST(SerdeMsgpack, ErrorsNameTheFaultAndItsOffset) {
  struct Case {
    std::string_view hex;
    std::string_view error;
  };
  // Offsets name where the faulty value starts: in 91d40100 that is byte 1, inside the array. For
  // dbffffffff61 the length is 4294967295 and one byte is there, which leaves 4294967294 to ask
  // for.
  const Case cases[] = {
      {"", "truncated MessagePack data: the value at byte 0 needs 1 more byte"},
      {"cd01", "truncated MessagePack data: the value at byte 0 needs 1 more byte"},
      {"92c0", "truncated MessagePack data: the value at byte 2 needs 1 more byte"},
      {"a3616263a4", "trailing bytes after the MessagePack value at byte 4"},
      {"dbffffffff61", "truncated MessagePack data: the value at byte 0 needs 4294967294 more bytes"},
      {"c1", "invalid MessagePack marker 0xc1 at byte 0"},
      {"91d40100", "MessagePack extension types are not supported (marker 0xd4 at byte 1)"},
      {"c70100", "MessagePack extension types are not supported (marker 0xc7 at byte 0)"},
  };
  for (const auto& c : cases) {
    auto v = parse_msgpack(unhex(c.hex));
    ASSERT_FALSE(v) << c.hex;
    EXPECT_EQ(v.error().message, c.error) << c.hex;
  }
  // A claimed size far beyond the input does not allocate it.
  EXPECT_FALSE(parse_msgpack(unhex("ddffffffff")));
}

TEST(SerdeMsgpack, NestingIsBounded) {
  std::string ok_hex;
  // kMsgpackMaxDepth - 1 arrays around a nil still pass; one more 91 in front is refused.
  for (int i = 0; i < kMsgpackMaxDepth - 1; ++i) ok_hex += "91";
  ok_hex += "c0";
  EXPECT_TRUE(parse_msgpack(unhex(ok_hex)));
  auto deep = parse_msgpack(unhex("91" + ok_hex));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "depth limit exceeded");
  // A caller may raise the bound for a blob of its own.
  EXPECT_TRUE(parse_msgpack(unhex("91" + ok_hex), {.max_depth = kMsgpackMaxDepth + 1}));
}

TEST(SerdeMsgpack, TrailingBytesMayBeIgnored) {
  auto strict = parse_msgpack(unhex("80c3"));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "trailing bytes after the MessagePack value at byte 1");
  auto lenient = parse_msgpack(unhex("80c3"), {.ignore_trailing = true});
  ASSERT_TRUE(lenient);
  EXPECT_TRUE(lenient->is_map());
}

TEST(SerdeMsgpack, InvalidUtf8StrIsKeptForTheRecordReaderToJudge) {
  auto v = parse_msgpack(unhex("a2ff00"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind(), Kind::String);
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  EXPECT_EQ(v->as_string(), std::string("\xff\x00", 2));
}

}  // namespace
}  // namespace corvexa::core::serde
