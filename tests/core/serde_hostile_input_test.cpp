// Input from outside at hostile sizes and with broken bytes: the bounded JSON
// entry point, damaged MessagePack length headers, and invalid UTF-8 on the
// way out (writers and error texts).

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/serde/serde.h"
#include "core/serde/json_value.h"
#include "core/utf8.h"
#include "support/hex.h"

namespace corvexa::core::serde {
namespace {

enum class Mode { On };
constexpr auto serde_describe(Tag<Mode>) { return enumeration<Mode>("Mode", {{Mode::On, "on"}}); }

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SerdeHostileInput, JsonValueReaderBoundsDepth) {
  // A reply nested far beyond the bound fails cleanly instead of exhausting
  // the stack of whatever walks the value later.
  for (const std::string& text : {R"({"choices":[],"x":)" + nested_arrays(10'000) + "}", nested_arrays(200'000)}) {
    auto parsed = parse_json_value(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "recursion limit exceeded");
  }
  // The deepest accepted nesting reads, and converts to a tree and back; one
  // level more is refused. A value stays below the document bound, so a
  // record holding it still reads back.
  auto deepest = parse_json_value(nested_arrays(kJsonValueMaxDepth - 1));
  ASSERT_TRUE(deepest) << deepest.error().display();
  EXPECT_EQ(value_to_json(json_to_value(*deepest).value()), *deepest);
  EXPECT_EQ(parse_json_value(nested_arrays(kJsonValueMaxDepth)).error().message, "recursion limit exceeded");
}

// A JSON value built in code (or by nlohmann's parser, which has no bound),
// `depth` arrays deep.
Json nested_json(std::size_t depth) {
  Json root = Json::array();
  Json* innermost = &root;
  for (std::size_t i = 1; i < depth; ++i) innermost = &innermost->emplace_back(Json::array());
  return root;
}

TEST(SerdeHostileInput, JsonValueToTreeBoundsDepthWhereverTheValueCameFrom) {
  struct Case {
    std::size_t depth;
    bool reads;
  };
  for (const Case& c : {Case{kJsonMaxDepth - 1, true}, Case{kJsonMaxDepth, false}, Case{100'000, false}}) {
    SCOPED_TRACE(c.depth);
    const Json deep = nested_json(c.depth);
    auto tree = json_to_value(deep);
    ASSERT_EQ(tree.has_value(), c.reads);
    if (c.reads) {
      EXPECT_EQ(value_to_json(*tree), deep);
      continue;
    }
    EXPECT_EQ(tree.error().message, "recursion limit exceeded");
    // A record read from such a value fails the same way, before any walk.
    auto record = from_json_value<std::vector<Json>>(deep);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, "recursion limit exceeded");
  }
}

TEST(SerdeHostileInput, JsonValueReaderTakesManyMembersAndKeepsTheLaterDuplicate) {
  std::string text = "{";
  constexpr int kMembers = 80'000;
  for (int i = 0; i < kMembers; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"k7\":\"again\"}";
  auto parsed = parse_json_value(text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kMembers));
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["k7"], "again");
  EXPECT_EQ(std::next(parsed->begin(), 7).key(), "k7");
}

TEST(SerdeHostileInput, DamagedMessagePackLengthsFailBeforeReserving) {
  // A 10 MB blob whose array header claims four billion items: refused at
  // the header, naming how many bytes are missing.
  std::vector<std::uint8_t> blob = {0xdd, 0xff, 0xff, 0xff, 0xff};
  blob.resize(blob.size() + 10'000'000, 0x00);
  auto v = parse_msgpack(std::span<const std::uint8_t>(blob));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "truncated MessagePack data: the value at byte 10000005 needs 4284967295 more bytes");
  // Headers nested to the depth bound, each claiming a million items that
  // the bytes could hold, reserve little: the read ends at the bound.
  std::vector<std::uint8_t> nested;
  for (int i = 0; i < 2000; ++i) nested.insert(nested.end(), {0xdd, 0x00, 0x10, 0x00, 0x00});
  nested.resize(10'000'000, 0x00);
  auto deep = parse_msgpack(std::span<const std::uint8_t>(nested));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "depth limit exceeded");
  // A map needs two bytes an entry.
  EXPECT_EQ(parse_msgpack(corvexa::testing::unhex("8300c0")).error().message,
            "truncated MessagePack data: the value at byte 3 needs 4 more bytes");
}

struct Named {
  std::string name;
};
constexpr auto serde_describe(Tag<Named>) { return record<Named>("Named", field("name", &Named::name)); }

// The peak resident size of this process so far, in bytes.
std::size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

TEST(SerdeHostileInput, LongStoredArrayIsRefusedAtItsFirstBadElementWithoutATreeOfTheRest) {
  // Ten million nils: a valid array, as long as its bytes allow, whose first
  // element is no record. Refused there, with the tree reader's error, and
  // without building anything for the other elements (a tree of them alone
  // would take hundreds of megabytes).
  std::vector<std::uint8_t> blob = {0xdd, 0x00, 0x98, 0x96, 0x80};
  blob.resize(blob.size() + 10'000'000, 0xc0);
  const std::size_t peak_before = peak_resident_bytes();
  auto read = from_msgpack<std::vector<Named>>(std::span<const std::uint8_t>(blob));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid type: unit value, expected struct Named");
  EXPECT_EQ(read.error().path_text(), "0");
  EXPECT_EQ(read.error().span, (Span{5, 6}));
  EXPECT_LT(peak_resident_bytes() - peak_before, std::size_t{64} << 20);
  // A refusal further on names its element and its place in the whole blob.
  const auto later = corvexa::testing::unhex("93 81a46e616d65a161 81a46e616d65a162 c3");
  auto third = from_msgpack<std::vector<Named>>(std::span<const std::uint8_t>(later));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().path_text(), "2");
  EXPECT_EQ(third.error().span, (Span{17, 18}));
}

// The longest text a key that is not text is given (json_text.cpp).
constexpr std::size_t kMaxNonTextKeyBytes = 1024;

TEST(SerdeHostileInput, MapsNestedAsKeysWriteAsJsonInLinearSpace) {
  // Each map's one key is the next map, each value a nil: the text of every
  // key holds its inner key's text escaped once more, which would double at
  // every level of two bytes of input.
  for (const std::size_t depth : {std::size_t{3}, std::size_t{60}, std::size_t{1000}}) {
    SCOPED_TRACE(depth);
    std::vector<std::uint8_t> blob(depth, 0x81);
    blob.resize(2 * depth + 1, 0xc0);
    auto tree = parse_msgpack(std::span<const std::uint8_t>(blob));
    ASSERT_TRUE(tree) << tree.error().display();
    const std::string text = write_json(*tree);
    EXPECT_TRUE(core::utf8_valid(text));
    EXPECT_LE(text.size(), 8 * kMaxNonTextKeyBytes);
    const Json converted = value_to_json(*tree);
    ASSERT_TRUE(converted.is_object());
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_LE(converted.begin().key().size(), kMaxNonTextKeyBytes);
    if (depth == 3) EXPECT_EQ(text, R"({"{\"{\\\"null\\\":null}\":null}":null})");
  }
}

TEST(SerdeHostileInput, WritersAndErrorTextsAreValidUtf8) {
  const std::string broken = "a\xff" "b\xc3";  // a stray byte, a cut sequence
  EXPECT_EQ(write_json(Value::string(broken)), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  EXPECT_EQ(write_json(Value::string("\xC3\xA9\xE2\x82\xAC")), "\"\xC3\xA9\xE2\x82\xAC\"");
  const Json held = broken;
  EXPECT_EQ(dump_json(held), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  // An unknown name quoted from a MessagePack string that is not UTF-8.
  auto r = from_msgpack<Mode>(corvexa::testing::unhex("a26bfe"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unknown variant `k\xEF\xBF\xBD`, expected `on`");
  Error e;
  e.message = "unknown variant `\xff`";
  e.path = {"x\xfe"};
  EXPECT_EQ(e.display(), "unknown variant `\xEF\xBF\xBD`");
  EXPECT_EQ(e.path_text(), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvexa::core::serde
