// Hash maps written in ascending byte order of their keys, in every format.

#include "core/serde/sorted_map.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"

namespace corvexa::core::serde::sorted {
namespace {

using testing::hex;
using testing::unhex;

struct Holder {
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> groups;
  friend bool operator==(const Holder&, const Holder&) = default;
};
constexpr auto serde_describe(Tag<Holder>) { return record<Holder>("Holder", field("groups", &Holder::groups)); }

TEST(SerializeSortedMap, OrdersKeysByTheirBytes) {
  // Upper case before "_", "_" before lower case, a prefix before its
  // extensions, non-ASCII after every ASCII key.
  const std::unordered_map<std::string, int> map = {{"b", 1}, {"B", 2}, {"a", 3}, {"_x", 4}, {"ab", 5}, {"\xc3\xa9", 6}};
  EXPECT_EQ(to_json(map), R"({"B":2,"_x":4,"a":3,"ab":5,"b":1,"é":6})");
  EXPECT_EQ(hex(to_msgpack(map)), "86a14202a25f7804a16103a2616205a16201a2c3a906");
  auto toml = to_toml(map);
  ASSERT_TRUE(toml) << toml.error().message;
  EXPECT_EQ(*toml, "B = 2\n_x = 4\na = 3\nab = 5\nb = 1\n\"é\" = 6\n");
  EXPECT_EQ(to_json(std::unordered_map<std::string, int>{}), "{}");
  EXPECT_EQ(hex(to_msgpack(std::unordered_map<std::string, int>{})), "80");
}

TEST(SerializeSortedMap, NestedMapsAreSortedAndTheOrderIsStableAcrossRebuilds) {
  Holder h;
  h.groups["z"] = {{"b", 1}, {"a", -1}};
  h.groups["A"] = {};
  const std::string first = to_json(h);
  EXPECT_EQ(first, R"({"groups":{"A":{},"z":{"a":-1,"b":1}}})");
  // The same content inserted in another order, with a rehash between.
  Holder again;
  again.groups["A"] = {};
  again.groups.rehash(64);
  again.groups["z"] = {{"a", -1}, {"b", 1}};
  EXPECT_EQ(to_json(again), first);
  EXPECT_EQ(to_msgpack(again), to_msgpack(h));
}

TEST(SerializeSortedMap, ReadsEntriesInAnyOrderAndKeepsTheLaterOfTwoKeys) {
  // {"b": 1, "a": 2, "b": 3}
  auto read = from_msgpack<std::unordered_map<std::string, int>>(unhex("83a16201a16102a16203"));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (std::unordered_map<std::string, int>{{"a", 2}, {"b", 3}}));
  auto err = from_json<std::unordered_map<std::string, int>>(R"({"a": "x"})");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "invalid type: string \"x\", expected i32");
  EXPECT_EQ(err.error().path_text(), "a");
}

}  // namespace
}  // namespace corvexa::core::serde::sorted
