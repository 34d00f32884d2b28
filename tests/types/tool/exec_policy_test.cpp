// The command execution policy: defaults, the nine mode spellings, the table
// and positional readers with their errors, and the written forms.

#include "types/tool/exec_policy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using testing::expect_round_trips;
using testing::json_error;
using testing::toml_error;

constexpr std::string_view kDefaultJson =
    R"({"mode":"allowlist","safe_bins":["sleep","true","false","cat","sort","uniq","cut","tr","head","tail","wc",)"
    R"("date","echo","printf","basename","dirname","pwd","env"],"safe_bins_skip_approval":false,)"
    R"("full_mode_skips_approval":true,"allowed_commands":[],"timeout_secs":30,"max_output_bytes":16384,)"
    R"("no_output_timeout_secs":30})";

TEST(ExecPolicy, EmptyTableIsTheDefaultPolicy) {
  auto p = serde::from_toml<ExecPolicy>("");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, ExecPolicy{});
  EXPECT_EQ(p->mode, ExecSecurityMode::Allowlist);
  EXPECT_EQ(p->safe_bins.size(), 18u);
  EXPECT_EQ(p->safe_bins.front(), "sleep");
  EXPECT_EQ(p->safe_bins.back(), "env");
  EXPECT_FALSE(p->safe_bins_skip_approval);
  EXPECT_TRUE(p->full_mode_skips_approval);
  EXPECT_EQ(p->max_output_bytes, 16384u);
}

TEST(ExecPolicy, GivenListsReplaceTheDefaults) {
  EXPECT_TRUE(serde::from_toml<ExecPolicy>("safe_bins = []").value().safe_bins.empty());
  EXPECT_EQ(serde::from_toml<ExecPolicy>("safe_bins = [\"git\", \"git\", \" x\"]").value().safe_bins,
            (std::vector<std::string>{"git", "git", " x"}));
}

TEST(ExecPolicy, ModeSpellings) {
  const struct {
    std::string_view text;
    ExecSecurityMode mode;
  } cases[] = {
      {"deny", ExecSecurityMode::Deny},           {"none", ExecSecurityMode::Deny},
      {"disabled", ExecSecurityMode::Deny},       {"allowlist", ExecSecurityMode::Allowlist},
      {"restricted", ExecSecurityMode::Allowlist}, {"all", ExecSecurityMode::Full},
      {"allow", ExecSecurityMode::Full},          {"full", ExecSecurityMode::Full},
      {"unrestricted", ExecSecurityMode::Full},
  };
  for (const auto& c : cases) {
    auto p = serde::from_toml<ExecPolicy>(fmt::format("mode = \"{}\"", c.text));
    ASSERT_TRUE(p.has_value()) << c.text;
    EXPECT_EQ(p->mode, c.mode) << c.text;
    EXPECT_EQ(parse_exec_security_mode(c.text).value(), c.mode);
  }
  // Writers only produce the three names.
  ExecPolicy p;
  p.mode = ExecSecurityMode::Full;
  EXPECT_EQ(serde::to_json(p.mode), R"("full")");
  EXPECT_EQ(display_name(ExecSecurityMode::Allowlist), "Allowlist");
  // The one-entry table form.
  EXPECT_EQ(serde::from_toml<ExecPolicy>("mode = { full = {} }").value().mode, ExecSecurityMode::Full);
  EXPECT_EQ(serde::from_json<ExecPolicy>(R"({"mode":{"full":null}})").value().mode, ExecSecurityMode::Full);
}

TEST(ExecPolicy, ReaderErrors) {
  constexpr std::string_view kUnknown =
      "unknown variant `Deny`, expected one of `deny`, `disabled`, `none`, `allowlist`, `restricted`, `all`, "
      "`allow`, `full`, `unrestricted`";
  EXPECT_EQ(toml_error<ExecPolicy>("mode = \"Deny\""), kUnknown);
  EXPECT_EQ(parse_exec_security_mode("Deny").error().message, kUnknown);
  EXPECT_EQ(toml_error<ExecPolicy>("mode = { full = {}, deny = {} }"), "wanted exactly 1 element, more than 1 element");
  EXPECT_EQ(toml_error<ExecPolicy>("timeout_secs = -1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(toml_error<ExecPolicy>("timeout_secs = 1.5"), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(toml_error<ExecPolicy>("max_output_bytes = true"), "invalid type: boolean `true`, expected usize");
  EXPECT_EQ(json_error<ExecPolicy>(R"("deny")"), R"(invalid type: string "deny", expected struct ExecPolicy)");
  EXPECT_EQ(json_error<ExecPolicy>(R"({"mode":"deny","mode":"full"})"), "duplicate field `mode`");
  EXPECT_EQ(json_error<ExecPolicy>(R"(["deny",[],false,true,[],[],[],1,2,3,4])"),
            "invalid length 11, expected 10 elements in sequence");
  // Unknown keys of any type are skipped; zero is kept.
  auto p = serde::from_toml<ExecPolicy>("timeout_secs = 0\nfuture = { a = [1] }");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->timeout_secs, 0u);
}

TEST(ExecPolicy, PositionalArrayFillsTheLeadingFields) {
  auto p = serde::from_json<ExecPolicy>(R"(["full", ["ls"]])");
  ASSERT_TRUE(p.has_value()) << p.error().display();
  EXPECT_EQ(p->mode, ExecSecurityMode::Full);
  EXPECT_EQ(p->safe_bins, std::vector<std::string>{"ls"});
  EXPECT_EQ(p->timeout_secs, 30u);
}

TEST(ExecPolicy, GoldenForms) {
  ExecPolicy p;
  EXPECT_EQ(serde::to_json(p), kDefaultJson);
  p.denied_commands = {"git"};
  const std::string with_denied = serde::to_json(p);
  EXPECT_NE(with_denied.find(R"("allowed_commands":[],"denied_commands":["git"],"timeout_secs":30)"),
            std::string::npos);

  ExecPolicy small;
  small.mode = ExecSecurityMode::Deny;
  small.safe_bins = {"ls"};
  small.allowed_env_vars = {"LANG"};
  EXPECT_EQ(hex(serde::to_msgpack(small)),
            "89"
            "a46d6f6465a464656e79"                                     // mode: "deny"
            "a9736166655f62696e7391a26c73"                             // safe_bins: ["ls"]
            "b7736166655f62696e735f736b69705f617070726f76616cc2"       // safe_bins_skip_approval: false
            "b866756c6c5f6d6f64655f736b6970735f617070726f76616cc3"     // full_mode_skips_approval: true
            "b0616c6c6f7765645f636f6d6d616e647390"                     // allowed_commands: []
            "b0616c6c6f7765645f656e765f7661727391a44c414e47"           // allowed_env_vars: ["LANG"]
            "ac74696d656f75745f73656373" "1e"                          // timeout_secs: 30
            "b06d61785f6f75747075745f6279746573" "cd4000"              // max_output_bytes: 16384
            "b66e6f5f6f75747075745f74696d656f75745f73656373" "1e");    // no_output_timeout_secs: 30
  auto toml = serde::to_toml(small);
  ASSERT_TRUE(toml.has_value());
  EXPECT_EQ(*toml,
            "mode = \"deny\"\nsafe_bins = [\"ls\"]\nsafe_bins_skip_approval = false\nfull_mode_skips_approval = true\n"
            "allowed_commands = []\nallowed_env_vars = [\"LANG\"]\ntimeout_secs = 30\nmax_output_bytes = 16384\n"
            "no_output_timeout_secs = 30\n");
}

TEST(ExecPolicy, EveryFormRoundTrips) {
  for (const auto mode : {ExecSecurityMode::Deny, ExecSecurityMode::Allowlist, ExecSecurityMode::Full}) {
    ExecPolicy p;
    p.mode = mode;
    expect_round_trips(p);
    p.denied_commands = {"git", "curl"};
    p.allowed_env_vars = {"PATH"};
    p.timeout_secs = 0;
    p.max_output_bytes = 1;
    expect_round_trips(p);
  }
}

TEST(ExecPolicyShorthand, LowerCasedWordsGiveTheDefaultPolicyWithAMode) {
  const struct {
    std::string_view word;
    ExecSecurityMode mode;
  } cases[] = {{"DENY", ExecSecurityMode::Deny},    {"None", ExecSecurityMode::Deny},
               {"aLLow", ExecSecurityMode::Full},   {"ALL", ExecSecurityMode::Full},
               {"restricted", ExecSecurityMode::Allowlist}};
  for (const auto& c : cases) {
    ExecPolicy expected;
    expected.mode = c.mode;
    EXPECT_EQ(parse_exec_policy_shorthand(c.word).value(), expected) << c.word;
  }
  EXPECT_EQ(parse_exec_policy_shorthand("restricted").value(), ExecPolicy{});
  EXPECT_EQ(parse_exec_policy_shorthand(" Deny").error().message,
            "unknown variant ` deny`, expected one of `deny`, `none`, `disabled`, `allowlist`, `restricted`, "
            "`full`, `allow`, `all`, `unrestricted`");
}

}  // namespace
}  // namespace corvexa::types
