// Compaction overrides: only set members are written, every form reads the
// same keys, and is_empty tells whether any member is set.

#include "types/manifest/context/compaction_overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/subsection_doc.h"

namespace corvexa::types {
namespace {

using testing::msgpack_hex;
using testing::read_toml;
using testing::toml_error;
using testing::SubsectionDoc;

TEST(CompactionOverrides, GoldenFormsHoldOnlyTheSetMembers) {
  CompactionOverrides c;
  c.keep_recent = 4;
  c.token_threshold_ratio = 1.5;  // kept as written; clamped only when it takes effect
  // The largest u32, so the written forms must hold it without wrapping or turning negative.
  c.max_retries = 4294967295u;
  c.aggregate_developer_loops = false;
  EXPECT_EQ(msgpack_hex(c),
            "84ab6b6565705f726563656e7404b5746f6b656e5f7468726573686f6c645f726174696fcb3ff8000000000000"
            "ab6d61785f72657472696573ceffffffffb96167677265676174655f646576656c6f7065725f6c6f6f7073c2");
  EXPECT_EQ(serde::to_json(c),
            R"({"keep_recent":4,"token_threshold_ratio":1.5,"max_retries":4294967295,"aggregate_developer_loops":false})");
  EXPECT_EQ(testing::toml_text(c),
            "keep_recent = 4\ntoken_threshold_ratio = 1.5\nmax_retries = 4294967295\naggregate_developer_loops = false\n");
  // The ratio 1.5 has to come back unchanged, which shows that neither writing nor reading clamps
  // it.
  EXPECT_EQ(serde::from_msgpack<CompactionOverrides>(serde::to_msgpack(c)).value(), c);
  // Nothing set: an empty map, not a missing key.
  EXPECT_EQ(msgpack_hex(CompactionOverrides{}), "80");
  EXPECT_EQ(serde::to_json(CompactionOverrides{}), "{}");
  // In a document the section itself is optional. An emplaced but empty one still writes its
  // header, and an absent one writes nothing, so the two states stay distinguishable.
  SubsectionDoc doc;
  doc.compaction.emplace();
  EXPECT_NE(testing::toml_text(doc).find("[compaction]\n"), std::string::npos);
  EXPECT_EQ(testing::toml_text(SubsectionDoc{}).find("compaction"), std::string::npos);
}

TEST(CompactionOverrides, ReadsSetMembersIgnoresOthersAndRefusesBadNumbers) {
  // Only keep_recent has an override here. The other two keys belong to the global section alone
  // and are skipped without an error, so the expected record has one member set.
  auto doc = read_toml("[compaction]\nkeep_recent = 4\nnon_destructive = false\nmax_tool_result_chars = 100\n");
  ASSERT_TRUE(doc) << doc.error();
  CompactionOverrides want;
  want.keep_recent = 4;
  EXPECT_EQ(doc->compaction, want);

  // An integer is accepted where a floating-point number is expected: 1 reads as 1.0.
  EXPECT_EQ(read_toml("compaction = { token_threshold_ratio = 1 }")->compaction->token_threshold_ratio, 1.0);
  // Array elements fill members in declaration order, so 40 goes to threshold_messages and 8 to
  // keep_recent. Members past the end of the array stay unset. Reordering the members would change
  // the meaning of such arrays.
  auto positional = read_toml("compaction = [40, 8]");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->compaction->threshold_messages, 40u);
  EXPECT_EQ(positional->compaction->keep_recent, 8u);
  EXPECT_FALSE(positional->compaction->max_summary_tokens);
  // Stored positionally with three elements: the first three members.
  auto three = serde::from_msgpack<CompactionOverrides>(corvexa::testing::unhex("93010203"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->max_summary_tokens, 3u);
  EXPECT_FALSE(three->token_threshold_ratio);

  // The limits follow each member's type: 4294967296 is one more than a u32 can hold, and a
  // negative number is refused for u32 and u64 alike.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"compaction = { max_retries = 4294967296 }", "invalid value: integer `4294967296`, expected u32"},
      {"compaction = { max_retries = -1 }", "invalid value: integer `-1`, expected u32"},
      {"compaction = { threshold_messages = -1 }", "invalid value: integer `-1`, expected u64"},
      {"compaction = { aggregate_developer_loops = 1 }", "invalid type: integer `1`, expected a boolean"},
      {"compaction = \"x\"", "invalid type: string \"x\", expected struct CompactionOverrides"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(toml_error(text), message) << text;
  // Surplus values: ignored in radur.toml text, refused in a parsed tree.
  const char* ten = "compaction = [1, 2, 3, 4, 5, 6, true, 8, 9, 10]";
  // There are nine members and ten values. The ninth value, 9, lands in
  // strip_reasoning_after_turns and the tenth is dropped; the seventh is true because that member
  // is a boolean.
  EXPECT_EQ(read_toml(ten)->compaction->strip_reasoning_after_turns, 9u);
  auto tree = core::toml::parse_to_value(ten);
  ASSERT_TRUE(tree);
  EXPECT_EQ(serde::from_value<SubsectionDoc>(*tree, serde::Source::TomlValue).error().message,
            "invalid length 10, expected fewer elements in array");
  // The upper bound itself is accepted, one below the refused number in the table above.
  EXPECT_EQ(read_toml("compaction = { max_retries = 4294967295 }")->compaction->max_retries, 4294967295u);
}

// The global section, member for member as the configuration holds it.
struct GlobalCompaction {
  std::uint64_t threshold_messages = 30;
  std::uint64_t keep_recent = 10;
  std::uint64_t max_summary_tokens = 1024;
  double token_threshold_ratio = 0.7;
  std::uint64_t max_chunk_chars = 80000;
  std::uint32_t max_retries = 3;
  bool aggregate_developer_loops = false;
  std::uint32_t max_loop_steps_before_aggregate = 5;
  std::uint32_t strip_reasoning_after_turns = 0;
  // This setting and the next have no override, so resolve must carry them over from the global
  // section.
  bool non_destructive = true;
  std::uint64_t max_tool_result_chars = 8000;
  // Compares every member, so the whole-record checks below also catch a member that resolve
  // changed without being asked to.
  friend bool operator==(const GlobalCompaction&, const GlobalCompaction&) = default;
};

// resolve accepts this local struct, so it depends on the member names and not on one fixed
// configuration type. Each set member replaces the global one, and the rest pass through.
TEST(CompactionOverrides, ResolveReplacesSetMembersAndClampsOnlyAnOverriddenRatio) {
  GlobalCompaction global;
  global.token_threshold_ratio = 1.7;  // a global ratio is taken as it stands
  EXPECT_EQ(CompactionOverrides{}.resolve(global), global);

  CompactionOverrides o;
  o.keep_recent = 4;
  // A set zero must replace the global 30. Testing the value instead of its presence would lose
  // it.
  o.threshold_messages = 0;
  o.aggregate_developer_loops = true;
  o.strip_reasoning_after_turns = 2;
  // Starts from the global record and changes only the overridden members, so the comparison also
  // covers those that must stay as they were.
  GlobalCompaction want = global;
  want.keep_recent = 4;
  want.threshold_messages = 0;
  want.aggregate_developer_loops = true;
  want.strip_reasoning_after_turns = 2;
  EXPECT_EQ(o.resolve(global), want);

  // Overridden ratios are held to the range 0 to 1: 1.5 becomes 1.0 and -0.2 becomes 0.0, while
  // the bounds and 0.4 pass unchanged. The global ratio is 1.7, so a result taken from it by
  // mistake would show.
  const std::pair<double, double> ratios[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.0, 0.0}, {1.0, 1.0}, {0.4, 0.4}};
  for (const auto& [given, effective] : ratios) {
    CompactionOverrides r;
    r.token_threshold_ratio = given;
    EXPECT_EQ(r.resolve(global).token_threshold_ratio, effective) << given;
  }
  CompactionOverrides nan;
  nan.token_threshold_ratio = std::numeric_limits<double>::quiet_NaN();
  // NaN passes through the clamp. It never compares equal to itself, so the check needs isnan and
  // not EXPECT_EQ.
  EXPECT_TRUE(std::isnan(nan.resolve(global).token_threshold_ratio));
  // The two settings without an override keep the global values.
  GlobalCompaction other = global;
  // Both values differ from the struct's defaults of true and 8000, so a resolve that filled in
  // defaults would fail here.
  other.non_destructive = false;
  other.max_tool_result_chars = 100;
  const GlobalCompaction resolved = o.resolve(other);
  EXPECT_FALSE(resolved.non_destructive);
  EXPECT_EQ(resolved.max_tool_result_chars, 100u);
}

TEST(CompactionOverrides, IsEmptyOnlyWhenNothingIsSet) {
  EXPECT_TRUE(CompactionOverrides{}.is_empty());
  // The section is present but its only key is unknown, so it counts as empty.
  EXPECT_TRUE(read_toml("[compaction]\nfoo = 1\n")->compaction->is_empty());
  CompactionOverrides zero;
  zero.strip_reasoning_after_turns = 0;  // 0 is a value, not unset
  EXPECT_FALSE(zero.is_empty());
  CompactionOverrides flag;
  // False is a set value too: what counts is whether a member is present, not what it holds.
  flag.aggregate_developer_loops = false;
  EXPECT_FALSE(flag.is_empty());
}

}  // namespace
}  // namespace corvexa::types
