// The lenient field readers on a record that uses each of them, over TOML
// text, value trees (as MessagePack gives them) and JSON.

#include "types/manifest/forms/lenient.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/record_forms.h"

namespace corvexa::types {
namespace {

using testing::toml_error;
using testing::value_error;

// Reads a small record through four lenient field readers and pins, for each one, which kinds of
// input fall back to an empty value or to none and which are refused with an exact message. TOML
// text goes through `read_toml` when it should succeed and through `toml_error` when it should
// not. Null and binary values, which TOML cannot spell, are built with `one_entry` and read as
// MessagePack. Each document names at most one key, so a failure points at a single reader.
struct Holder {
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> memory_read;
  std::map<std::string, Json> metadata;
  std::optional<ExecPolicy> exec_policy;
};
constexpr auto serde_describe(serde::Tag<Holder>) {
  using serde::field;
  // Each member is bound to its reader here, so changing a binding changes what the tests below
  // exercise. Keys missing from the input take their value from a default Holder, which is what
  // lets a test give one key, or none.
  return serde::record<Holder>("Holder", field("tags", &Holder::tags).read_with(vec_lenient<std::string>),
                               field("memory_read", &Holder::memory_read).read_with(option_vec_lenient<std::string>),
                               field("metadata", &Holder::metadata).read_with(map_lenient<std::map<std::string, Json>>),
                               field("exec_policy", &Holder::exec_policy).read_with(exec_policy_lenient))
      .defaults_from_record();
}

// A failed read is recorded as a non-fatal failure and an empty Holder is returned. A caller that
// expects emptiness would then pass its own check, but the test still fails here.
Holder read_toml(std::string_view text) {
  auto h = serde::from_toml<Holder>(text);
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().display());
  return h ? *h : Holder{};
}

serde::Value one_entry(std::string_view key, serde::Value value) {
  serde::Map m;
  m.emplace_back(serde::Value::string(std::string(key)), std::move(value));
  return serde::Value::map(std::move(m));
}

TEST(VecLenient, ListsOrNothing) {
  EXPECT_EQ(read_toml("tags = [\"a\", \"b\"]").tags, (std::vector<std::string>{"a", "b"}));
  // Strings, numbers, tables, dates and booleans all count as no list and give an empty vector
  // without an error.
  for (const auto* text : {"tags = \"chat\"", "tags = 5", "tags = {}", "tags = { a = [1] }",
                           "tags = 1979-05-27T07:32:00Z", "tags = true"}) {
    EXPECT_TRUE(read_toml(text).tags.empty()) << text;
  }
  // Leniency covers the outer kind only: once the value is a list, an element of the wrong type
  // refuses the whole read.
  EXPECT_EQ(toml_error<Holder>("tags = [\"a\", 1]"), "invalid type: integer `1`, expected a string");
  // Binary data is the exception among the wrong kinds: it is refused, although the message speaks
  // of any value.
  EXPECT_EQ(value_error<Holder>(one_entry("tags", serde::Value::binary("ab")), serde::Source::MessagePack),
            "invalid type: byte array, expected a sequence (or any value, which will default to empty Vec)");
  EXPECT_TRUE(serde::from_value<Holder>(one_entry("tags", serde::Value::null()), serde::Source::MessagePack)
                  .value()
                  .tags.empty());
}

TEST(OptionVecLenient, OnlyASequenceIsPresent) {
  EXPECT_FALSE(read_toml("").memory_read.has_value());
  EXPECT_FALSE(read_toml("memory_read = \"*\"").memory_read.has_value());
  EXPECT_FALSE(read_toml("memory_read = { a = 1 }").memory_read.has_value());
  // A list with nothing in it is still present, so `[]` gives an engaged optional holding an empty
  // vector, while a string or a table gives no value at all.
  const auto empty = read_toml("memory_read = []").memory_read;
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(read_toml("memory_read = [\"*\"]").memory_read, std::vector<std::string>{"*"});
  EXPECT_EQ(value_error<Holder>(one_entry("memory_read", serde::Value::binary("")), serde::Source::MessagePack),
            "invalid type: byte array, expected a sequence or absent/null (which becomes None)");
}

TEST(MapLenient, MapsOrNothing) {
  const auto m = read_toml("[metadata]\nname = \"x\"\nn = 2\nok = true\nlist = [1, \"a\"]\nnested = { k = 1.5 }\n")
                     .metadata;
  // Only top-level entries count: `nested` is one of the five, and its `k` is reached through it.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m.at("name"), "x");
  EXPECT_EQ(m.at("n"), 2);
  EXPECT_EQ(m.at("ok"), true);
  EXPECT_EQ(m.at("list"), Json::parse(R"([1,"a"])"));
  EXPECT_EQ(m.at("nested").at("k"), 1.5);
  EXPECT_TRUE(read_toml("metadata = \"x\"").metadata.empty());
  EXPECT_TRUE(read_toml("metadata = [1, 2]").metadata.empty());
  EXPECT_EQ(value_error<Holder>(one_entry("metadata", serde::Value::binary("")), serde::Source::MessagePack),
            "invalid type: byte array, expected a map (or any value, which will default to empty HashMap)");
}

TEST(ExecPolicyLenient, ShorthandTableOrNothing) {
  ExecPolicy deny;
  deny.mode = ExecSecurityMode::Deny;
  // The shorthand is matched without regard to letter case, and `none` in the next check is a
  // second spelling of deny.
  EXPECT_EQ(read_toml("exec_policy = \"DENY\"").exec_policy, deny);
  EXPECT_EQ(read_toml("exec_policy = \"none\"").exec_policy, deny);
  EXPECT_EQ(read_toml("exec_policy = \"restricted\"").exec_policy, ExecPolicy{});
  EXPECT_EQ(read_toml("[exec_policy]\nmode = \"full\"\ntimeout_secs = 5\n").exec_policy->timeout_secs, 5u);
  EXPECT_FALSE(read_toml("").exec_policy.has_value());
  EXPECT_FALSE(serde::from_value<Holder>(one_entry("exec_policy", serde::Value::null()), serde::Source::MessagePack)
                   .value()
                   .exec_policy.has_value());

  constexpr std::string_view kWords =
      "expected one of `deny`, `none`, `disabled`, `allowlist`, `restricted`, `full`, `allow`, `all`, `unrestricted`";
  // Case is folded but spaces are not trimmed, so `deny ` matches no word.
  EXPECT_EQ(toml_error<Holder>("exec_policy = \"deny \""), fmt::format("unknown variant `deny `, {}", kWords));
  // The message quotes the lower-cased word, not the text as it was typed.
  EXPECT_EQ(toml_error<Holder>("exec_policy = \"Sometimes\""), fmt::format("unknown variant `sometimes`, {}", kWords));
  // A TOML date reaches this reader as text, so it fails as an unknown word and not as a wrong
  // type.
  EXPECT_EQ(toml_error<Holder>("exec_policy = 1979-05-27"), fmt::format("unknown variant `1979-05-27`, {}", kWords));
  constexpr std::string_view kExpect =
      "expected a string shorthand (\"allow\", \"deny\", \"full\", \"allowlist\") or an ExecPolicy table";
  // Unlike the list and map readers, this one refuses booleans, integers and arrays instead of
  // falling back to none.
  EXPECT_EQ(toml_error<Holder>("exec_policy = true"), fmt::format("invalid type: boolean `true`, {}", kExpect));
  EXPECT_EQ(toml_error<Holder>("exec_policy = 3"), fmt::format("invalid type: integer `3`, {}", kExpect));
  EXPECT_EQ(toml_error<Holder>("exec_policy = [\"deny\"]"), fmt::format("invalid type: sequence, {}", kExpect));
  // The table is read strictly: its mode spellings are exact.
  EXPECT_NE(toml_error<Holder>("exec_policy = { mode = \"Deny\" }").find("unknown variant `Deny`"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::types
