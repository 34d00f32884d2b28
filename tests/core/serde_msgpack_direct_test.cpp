// Records read straight from MessagePack bytes: the direct readers must give
// exactly what the tree readers give (the value, or no value at all, in
// which case from_msgpack answers with the tree reader's own error), on
// well-formed documents of every shape and on every damaged copy of them.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/serde/msgpack_cursor.h"
#include "core/serde/msgpack_direct.h"
#include "core/serde/serde.h"
#include "support/hex.h"

namespace corvexa::core::serde::direct {
namespace {

using testing::hex;
using testing::unhex;

enum class Side { Left, Right, Up };
constexpr auto serde_describe(Tag<Side>) {
  return enumeration<Side>("Side", {{Side::Left, "left"}, {Side::Right, "right"}, {Side::Up, "up"}});
}

struct Note {
  std::string text;
  std::optional<Json> extra;
  friend bool operator==(const Note&, const Note&) = default;
};
constexpr auto serde_describe(Tag<Note>) {
  return record<Note>("Note", field("text", &Note::text), field("extra", &Note::extra).omit_if_none());
}
struct Call {
  std::string id;
  std::uint32_t tries = 1;
  double weight = 0;
  friend bool operator==(const Call&, const Call&) = default;
};
constexpr auto serde_describe(Tag<Call>) {
  return record<Call>("Call", field("id", &Call::id), field("tries", &Call::tries).defaulted(),
                      field("weight", &Call::weight).alias("w").defaulted());
}
struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};
constexpr auto serde_describe(Tag<Other>) { return record<Other>("Other"); }

struct Block {
  std::variant<Note, Call, Other> value;
  friend bool operator==(const Block&, const Block&) = default;
};
constexpr auto serde_describe(Tag<Block>) {
  return internally_tagged("Block", "type", &Block::value, alternative<Note>("Note", "note"),
                           alternative<Call>("Call", "call"), alternative<Other>("Other", "other").otherwise());
}

struct Body {
  std::variant<std::string, std::vector<Block>> value;
  friend bool operator==(const Body&, const Body&) = default;
};
constexpr auto serde_describe(Tag<Body>) {
  return untagged("Body", &Body::value, alternative<std::string>("Text"), alternative<std::vector<Block>>("Blocks"));
}

struct Entry {
  Side side = Side::Left;
  Body body;
  bool pinned = false;
  std::optional<Timestamp> at;
  std::int16_t delta = 0;
  std::optional<std::uint8_t> level;
  std::vector<std::string> tags;
  std::map<std::string, int> counts;
  float ratio = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};
constexpr auto serde_describe(Tag<Entry>) {
  return record<Entry>("Entry", field("side", &Entry::side), field("body", &Entry::body),
                       field("pinned", &Entry::pinned).defaulted(), field("at", &Entry::at).omit_if_none(),
                       field("delta", &Entry::delta).defaulted(), field("level", &Entry::level).null_as_absent(),
                       field("tags", &Entry::tags).lenient().defaulted(), field("counts", &Entry::counts).defaulted(),
                       field("ratio", &Entry::ratio).defaulted());
}

// A field with a reader of its own, inside a record read through the tree.
bool counted_reader(const Value& v, int& out, ReadContext& ctx);
struct Counted {
  int n = 0;
  std::map<std::string, int> rest;
};
constexpr auto serde_describe(Tag<Counted>) {
  return record<Counted>("Counted", field("n", &Counted::n).read_with(counted_reader), catch_all(&Counted::rest));
}
struct Holder {
  std::optional<Counted> counted;
  Side side = Side::Left;
};
constexpr auto serde_describe(Tag<Holder>) {
  return record<Holder>("Holder", field("counted", &Holder::counted), field("side", &Holder::side));
}
int reads = 0;
bool counted_reader(const Value& v, int& out, ReadContext& ctx) {
  ++reads;
  return Codec<int>::read(v, out, ctx);
}

std::vector<Entry> sample() {
  Entry a;
  a.body.value = std::string("hello");
  a.at = core::parse_rfc3339("2026-01-02T03:04:05Z").value();
  a.level = 3;
  a.tags = {"x", "y"};
  Entry b;
  b.side = Side::Up;
  b.pinned = true;
  b.delta = -7;
  b.ratio = 0.25f;
  b.counts = {{"k", 2}};
  b.body.value = std::vector<Block>{Block{Note{"n", Json{{"a", 1}}}}, Block{Call{"c", 3, 0.5}}, Block{Other{}}};
  return {a, b};
}

template <class Type>
std::string outcome(const std::expected<Type, Error>& r) {
  if (r) return "value " + to_json(*r);
  return "error " + r.error().display() + " @" + r.error().path_text() + " [" +
         std::to_string(r.error().span.begin) + "," + std::to_string(r.error().span.end) + ")";
}

// The tree way alone, as from_msgpack read before the direct readers.
template <class Type>
std::expected<Type, Error> through_tree(std::span<const std::uint8_t> bytes) {
  auto tree = parse_msgpack(bytes);
  if (!tree) return std::unexpected(tree.error());
  ReadContext ctx(Source::MessagePack, true);
  Type out{};
  if (!Codec<Type>::read(*tree, out, ctx)) return std::unexpected(ctx.take_error());
  return out;
}

template <class Type>
void expect_same(const std::vector<std::uint8_t>& bytes) {
  const auto direct = read_msgpack_direct<Type>(bytes, {});
  const auto tree = through_tree<Type>(bytes);
  if (direct) {
    ASSERT_TRUE(tree.has_value()) << hex(bytes) << ": direct read a value the tree refuses: " << outcome(tree);
    EXPECT_EQ(to_json(*direct), to_json(*tree)) << hex(bytes);
  }
  EXPECT_EQ(outcome(from_msgpack<Type>(bytes)), outcome(tree)) << hex(bytes);
}

TEST(SerdeMsgpackDirect, ReadsEveryShapeWithoutTheTree) {
  const auto entries = sample();
  for (const auto shape : {Shape::Named, Shape::Positional}) {
    const auto bytes = to_msgpack(entries, shape);
    const auto direct = read_msgpack_direct<std::vector<Entry>>(bytes, {});
    ASSERT_TRUE(direct.has_value()) << hex(bytes);
    EXPECT_EQ(*direct, entries);
    expect_same<std::vector<Entry>>(bytes);
  }
  // Forms only readers take: positions for a field and a variant, a bin
  // key, and an unknown tag taken by the alternative that takes every other.
  const auto odd = unhex(
      "82 00 01"                              // side: position 1
      " c4 04 626f6479 91 82 a4 74797065 a3 7a7a7a a1 78 01");  // body: [{type: zzz, x: 1}]
  auto read = read_msgpack_direct<Entry>(odd, {});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->side, Side::Right);
  EXPECT_TRUE(std::holds_alternative<Other>(std::get<std::vector<Block>>(read->body.value)[0].value));
  expect_same<Entry>(odd);
}

TEST(SerdeMsgpackDirect, RefusalsAndDamageGiveTheTreeReadersAnswer) {
  const std::vector<std::string> cases = {
      "81 a4 73696465 a4 646f776e",                   // unknown variant
      "82 a4 73696465 a4 6c656674 a4 626f6479 c3",    // body matches no alternative
      "83 a4 73696465 00 a4 626f6479 a0 a4 73696465 01",  // duplicate field
      "82 a4 73696465 00 a4 626f6479 91 81 a1 78 01",     // block without its tag
      "83 a4 73696465 00 a4 626f6479 a0 a5 6c6576656c c0",  // null level reads as absent
      "83 a4 73696465 00 a4 626f6479 a0 a4 74616773 2a",    // lenient tags: empty
      "83 a4 73696465 00 a4 626f6479 a0 a5 64656c7461 d1 8000",  // i16 min
      "83 a4 73696465 00 a4 626f6479 a0 a5 64656c7461 cd 8000",  // beyond i16
      "83 a4 73696465 00 a4 626f6479 a0 a2 6174 a3 626164",      // bad timestamp
      "83 a4 73696465 00 a4 626f6479 a0 a4 73696465 ff",         // signed form is no position
      "9a 00 a0 c2 c0 00 c0 90 80 00 00",                         // surplus positional item
      "92 00 a2 c3 28",                                            // text that is not UTF-8
      "92 00 91 93 a4 63616c6c a1 63 a1 78",                       // positional call, tries wrong
  };
  for (const auto& c : cases) expect_same<Entry>(unhex(c));
  // A key in a signed form names no field, even holding a field's position.
  const auto signed_key = unhex("82 d0 00 00 a4 626f6479 a0");
  expect_same<Entry>(signed_key);
  auto refused = from_msgpack<Entry>(signed_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid type: integer `0`, expected field identifier");

  // Every single-byte change and every truncation of a small document.
  const auto whole = to_msgpack(sample(), Shape::Named);
  const std::uint8_t probes[] = {0x00, 0x01, 0x7f, 0x80, 0x90, 0xa0, 0xc0, 0xc1, 0xc3, 0xc4, 0xca, 0xcc, 0xd0, 0xd9,
                                 0xdc, 0xde, 0xe0, 0xff};
  for (std::size_t i = 0; i < whole.size(); ++i) {
    for (const std::uint8_t p : probes) {
      auto damaged = whole;
      damaged[i] = p;
      expect_same<std::vector<Entry>>(damaged);
    }
    expect_same<std::vector<Entry>>(std::vector<std::uint8_t>(whole.begin(), whole.begin() + i));
  }
  auto trailing = whole;
  trailing.push_back(0xc0);
  expect_same<std::vector<Entry>>(trailing);
}

TEST(SerdeMsgpackDirect, FieldReadersOfTheirOwnRunOnce) {
  static_assert(detail::runs_no_field_reader<std::vector<Entry>>());
  static_assert(!detail::runs_no_field_reader<Counted>());
  static_assert(!detail::runs_no_field_reader<std::map<std::string, std::vector<Counted>>>());
  // The side is refused after the counted record was read: the tree reader
  // reads the document again, and the field's reader must not run twice.
  const auto bytes = unhex("82 a7 636f756e746564 81 a1 6e 05 a4 73696465 a4 646f776e");
  reads = 0;
  EXPECT_FALSE(read_msgpack_direct<Holder>(bytes, {}).has_value());
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(from_msgpack<Holder>(bytes).error().message, "unknown variant `down`, expected one of `left`, `right`, `up`");
  EXPECT_EQ(reads, 1);
}

TEST(SerdeMsgpackDirect, TheWellFormedCheckIsTheParsersOwn) {
  const std::vector<std::string> cases = {"c1", "d4 00 00", "92 01", "a3 6162", "dc 00", "81 01", "c0 c0", ""};
  for (const auto& c : cases) {
    const auto bytes = unhex(c);
    EXPECT_EQ(msgpack_well_formed(bytes, {}), parse_msgpack(bytes).has_value()) << c;
  }
  std::vector<std::uint8_t> deep(1023, 0x91);
  deep.push_back(0xc0);
  for (const int depth : {1023, 1024, 1025}) {
    const MsgpackReadOptions options{.max_depth = depth};
    EXPECT_EQ(msgpack_well_formed(deep, options), parse_msgpack(deep, options).has_value()) << depth;
  }
  EXPECT_TRUE(msgpack_well_formed(unhex("c0 c0"), {.ignore_trailing = true}));
}

}  // namespace
}  // namespace corvexa::core::serde::direct
