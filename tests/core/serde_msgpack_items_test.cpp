/*
 * Checks how msgpack_array_items cuts a MessagePack array into one byte range per element, and
 * which malformed inputs it refuses. item_hex makes the call and turns the ranges into hex
 * strings, so that a test can compare them with the literals its input was joined from.
 */
#include "core/serde/msgpack_items.h"

#include <gtest/gtest.h>

#include "core/serde/msgpack.h"
#include "support/hex.h"

namespace corvexa::core::serde {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;

std::vector<std::string> item_hex(const std::vector<std::uint8_t>& bytes) {
  auto items = msgpack_array_items(bytes);
  EXPECT_TRUE(items) << (items ? "" : items.error().display());
  std::vector<std::string> out;
  if (items) {
    for (auto item : *items) out.push_back(hex(std::vector<std::uint8_t>(item.begin(), item.end())));
  }
  return out;
}

TEST(MsgpackArrayItems, SlicesEveryElementKindWithoutDecoding) {
  // [1, -1, "ab", {"k": [nil, true]}, bin8 "xy", 1.5 (float64), uint16 300, str8 "c"] then trailing bytes
  const auto bytes = unhex("98" "01" "ff" "a26162" "81a16b92c0c3" "c4027879" "cb3ff8000000000000" "cd012c"
                           "d90163" "c0c0");
  // The head 98 announces eight elements, so slicing stops after d90163 and the two trailing c0
  // bytes appear in no range.
  EXPECT_EQ(item_hex(bytes), (std::vector<std::string>{"01", "ff", "a26162", "81a16b92c0c3", "c4027879",
                                                       "cb3ff8000000000000", "cd012c", "d90163"}));
  // Each range reads on its own.
  auto third = msgpack_array_items(bytes).value()[3];
  EXPECT_TRUE(parse_msgpack(third));
  // array 16 of two maps 16.
  EXPECT_EQ(item_hex(unhex("dc0002" "de0000" "de000101c0")), (std::vector<std::string>{"de0000", "de000101c0"}));
  EXPECT_TRUE(item_hex(unhex("90")).empty());
}

TEST(MsgpackArrayItems, RefusesWhatParseMsgpackRefuses) {
  // 80 is a map, 92 01 holds one element of two, and dd ffffffff claims 4294967295 elements with
  // one byte behind it.
  for (const char* bad : {"", "80", "92" "01", "91" "a3" "61", "91" "c1", "91" "d401" "00", "dd" "ffffffff" "01",
                          "91" "9f", "91" "c6" "ffffffff"}) {
    EXPECT_FALSE(msgpack_array_items(unhex(bad))) << bad;
  }
}

}  // namespace
}  // namespace corvexa::core::serde
