// The approval section: its defaults and the shapes its keys take, the
// shorthands, the TOTP decision, channel rules, the tool-name check and the
// section validation, and the stored forms in TOML and JSON.

#include "types/policy/approval_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/record_forms.h"

namespace corvexa::types {
namespace {

using testing::expect_round_trips;
using testing::json_error;
using testing::kNoError;
using testing::toml_error;
using Names = std::vector<std::string>;

// Reads a section that is expected to be valid. GoogleTest's ASSERT macros need a function
// returning void, so a failed read is recorded with EXPECT and a default policy is returned; the
// calling test then carries on and may report follow-up failures.
ApprovalPolicy read(std::string_view toml) {
  auto r = serde::from_toml<ApprovalPolicy>(toml);
  EXPECT_TRUE(r.has_value()) << toml << "\n" << (r ? "" : r.error().display());
  return r ? *r : ApprovalPolicy{};
}

TEST(ApprovalPolicy, AbsentKeysTakeTheDefaults) {
  const ApprovalPolicy p = read("timeout = 5\n");  // not a key of the section: skipped
  // The names are spelled out instead of calling default_require_approval(), so that a change to
  // the default list is noticed here.
  EXPECT_EQ(p.require_approval, (Names{"shell_exec", "file_write", "file_delete", "apply_patch", "skill_evolve_*"}));
  EXPECT_EQ(p.timeout_secs, 60u);
  EXPECT_EQ(p.timeout_fallback, TimeoutFallback{});
  EXPECT_EQ(p.second_factor, SecondFactor::None);
  EXPECT_EQ(p.totp_issuer, "Radur Ostrel");
  EXPECT_EQ(p.totp_grace_period_secs, 300u);
  EXPECT_EQ(p.audit_retention_days, 90u);
  EXPECT_TRUE(p.cache_approvals_per_session);
  // Comparing the whole record also covers the fields that have no line of their own above.
  EXPECT_EQ(p, ApprovalPolicy{});
  auto json = serde::from_json<ApprovalPolicy>("{}");
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, ApprovalPolicy{});
}

TEST(ApprovalPolicy, RequireApprovalTakesAListOrABoolean) {
  // The boolean is a shorthand that is resolved while reading: true becomes the default list and
  // false an empty one, the same result as an explicit []. After the read the two spellings can no
  // longer be told apart.
  EXPECT_EQ(read("require_approval = true").require_approval, default_require_approval());
  EXPECT_TRUE(read("require_approval = false").require_approval.empty());
  EXPECT_TRUE(read("require_approval = []").require_approval.empty());
  // The names keep the order they were given in; they are not sorted.
  EXPECT_EQ(read("require_approval = [\"b\", \"a\"]").require_approval, (Names{"b", "a"}));
  // A string, an integer, a table and a date-time: a single tool name must still be put in a list.
  for (std::string_view bad : {"require_approval = \"shell_exec\"", "require_approval = 3",
                               "require_approval = { a = 1 }", "require_approval = 1979-05-27T07:32:00Z"}) {
    // A fragment is searched for because the message also carries text that depends on the input.
    EXPECT_NE(toml_error<ApprovalPolicy>(bad).find("expected a list of tool names or a boolean"), std::string::npos)
        << bad << ": " << toml_error<ApprovalPolicy>(bad);
  }
  // An explicit null is refused, unlike a key that is left out, which takes the default.
  EXPECT_NE(json_error<ApprovalPolicy>(R"({"require_approval": null})").find("a list of tool names or a boolean"),
            std::string::npos);
  // The elements are checked too: one that is not a string fails the whole read instead of being
  // dropped.
  EXPECT_NE(toml_error<ApprovalPolicy>("require_approval = [\"a\", 1]"), kNoError);
  EXPECT_EQ(serde::from_json<ApprovalPolicy>(R"({"require_approval": true})")->require_approval,
            default_require_approval());
}

TEST(ApprovalPolicy, NestedRecordsAndPositionalForm) {
  // second_factor and timeout_fallback must come before the first [[...]] header, as TOML would
  // otherwise count them among the keys of that rule.
  const ApprovalPolicy p = read(R"(second_factor = "both"
timeout_fallback = { escalate = {} }
[[channel_rules]]
channel = "telegram"
denied_tools = ["shell_*"]
[[routing]]
tool_pattern = "file_*"
route_to = [{ channel_type = "slack", recipient = "#ops", thread_id = "t1" }]
)");
  EXPECT_EQ(p.second_factor, SecondFactor::Both);
  // The escalate table is empty, so its extra time falls back to 120 seconds.
  EXPECT_EQ(p.timeout_fallback, TimeoutFallback{TimeoutFallback::Escalate{120}});
  ASSERT_EQ(p.channel_rules.size(), 1u);
  // The rule names no allowed_tools; the list is empty then, while a missing channel is an error,
  // as checked below.
  EXPECT_EQ(p.channel_rules[0], (ChannelToolRule{"telegram", {}, {"shell_*"}}));
  ASSERT_EQ(p.routing.size(), 1u);
  EXPECT_EQ(p.routing[0].route_to, (std::vector<NotificationTarget>{{"slack", "#ops", "t1"}}));

  // Comparing the position with 0 demands that the message starts with this text, which is
  // stricter than the searches for a fragment. The spelling is matched by case.
  EXPECT_EQ(toml_error<ApprovalPolicy>("second_factor = \"TOTP\"").find("unknown variant `TOTP`"), 0u);
  // The bare name is refused even though its one field has a default: escalate needs its table, if
  // only an empty one.
  EXPECT_NE(toml_error<ApprovalPolicy>("timeout_fallback = \"escalate\""), kNoError);
  EXPECT_NE(toml_error<ApprovalPolicy>("[[channel_rules]]\nallowed_tools = []"), kNoError);  // channel missing

  // Positional: values in key order, absent trailing ones default; more than
  // fourteen are refused by the value readers.
  auto positional = serde::from_json<ApprovalPolicy>(R"([["x"], 30])");
  ASSERT_TRUE(positional.has_value()) << positional.error().display();
  EXPECT_EQ(positional->require_approval, Names{"x"});
  EXPECT_EQ(positional->timeout_secs, 30u);
  EXPECT_EQ(positional->totp_issuer, "Radur Ostrel");
  // Fifteen values are given. The first fourteen match the fields in order, from the empty
  // approval list to true for the session cache, so the trailing 1 is the surplus.
  EXPECT_FALSE(serde::from_json<ApprovalPolicy>(
                   R"([[], 60, false, false, [], [], "deny", [], "none", "i", 300, [], 90, true, 1])")
                   .has_value());
}

TEST(ApprovalPolicy, StoredForms) {
  ApprovalPolicy p;
  p.auto_approve = true;  // written as configured: the list stays
  // 30 differs from the default of 120, so the written text shows the configured value and not the
  // fallback.
  p.timeout_fallback = TimeoutFallback{TimeoutFallback::Escalate{30}};
  p.channel_rules = {{"telegram", {"web_*"}, {}}};
  p.routing = {{"shell_*", {{"slack", "#ops", std::nullopt}}}};
  // JSON keeps the fields in record order, nested records included, and writes the missing
  // thread_id as null.
  EXPECT_EQ(serde::to_json(p),
            R"({"require_approval":["shell_exec","file_write","file_delete","apply_patch","skill_evolve_*"],)"
            R"("timeout_secs":60,"auto_approve_autonomous":false,"auto_approve":true,"trusted_senders":[],)"
            R"("channel_rules":[{"channel":"telegram","allowed_tools":["web_*"],"denied_tools":[]}],)"
            R"("timeout_fallback":{"escalate":{"extra_timeout_secs":30}},)"
            R"("routing":[{"tool_pattern":"shell_*","route_to":[{"channel_type":"slack","recipient":"#ops","thread_id":null}]}],)"
            R"("second_factor":"none","totp_issuer":"Radur Ostrel","totp_grace_period_secs":300,"totp_tools":[],)"
            R"("audit_retention_days":90,"cache_approvals_per_session":true})");
  // The option puts the section name in front of the headers, so a nested list becomes
  // [[approval.routing.route_to]].
  auto toml = serde::to_toml(p, core::toml::WriteOptions{{"approval"}});
  ASSERT_TRUE(toml.has_value());
  // The plain keys are gathered first and the tables follow, since a key after a header would
  // belong to that table. That is why channel_rules, timeout_fallback and routing stand after
  // cache_approvals_per_session here, though they come earlier in the JSON text. The absent
  // thread_id gets no line at all.
  EXPECT_EQ(*toml, R"([approval]
require_approval = [
    "shell_exec",
    "file_write",
    "file_delete",
    "apply_patch",
    "skill_evolve_*",
]
timeout_secs = 60
auto_approve_autonomous = false
auto_approve = true
trusted_senders = []
second_factor = "none"
totp_issuer = "Radur Ostrel"
totp_grace_period_secs = 300
totp_tools = []
audit_retention_days = 90
cache_approvals_per_session = true

[[approval.channel_rules]]
channel = "telegram"
allowed_tools = ["web_*"]
denied_tools = []

[approval.timeout_fallback.escalate]
extra_timeout_secs = 30

[[approval.routing]]
tool_pattern = "shell_*"

[[approval.routing.route_to]]
channel_type = "slack"
recipient = "#ops"
)");
  expect_round_trips(p);
  expect_round_trips(ApprovalPolicy{});
}

TEST(ApprovalPolicy, ShorthandsAndTotp) {
  ApprovalPolicy p;
  p.auto_approve = true;
  p.totp_tools = {"x"};
  // The shorthand is applied to a copy, so the configured policy can be compared with the
  // effective one at the end of this block.
  ApprovalPolicy applied = p;
  applied.apply_shorthands();
  // auto_approve empties the approval list, but only when apply_shorthands() is called; reading
  // and writing leave the list as it is. The TOTP list is a separate matter and stays.
  EXPECT_TRUE(applied.require_approval.empty());
  EXPECT_EQ(applied.totp_tools, Names{"x"});
  // Applying the shorthands again must change nothing, so a caller need not track whether it was
  // already done.
  ApprovalPolicy twice = applied;
  twice.apply_shorthands();
  EXPECT_EQ(twice, applied);
  EXPECT_EQ(p.require_approval, default_require_approval());  // the original is untouched

  ApprovalPolicy t;
  t.second_factor = SecondFactor::Login;
  // A second factor for login alone asks for no code on tool calls.
  EXPECT_FALSE(t.tool_requires_totp("shell_exec"));
  t.second_factor = SecondFactor::Both;
  // totp_tools is still empty here, and an empty list means that any tool needs a code, not that
  // none does.
  EXPECT_TRUE(t.tool_requires_totp("anything"));
  t.second_factor = SecondFactor::Totp;
  // Once the list has entries it narrows the demand to the tools that match a pattern: shell_exec
  // matches shell_*, file_write does not.
  t.totp_tools = {"shell_*"};
  EXPECT_TRUE(t.tool_requires_totp("shell_exec"));
  EXPECT_FALSE(t.tool_requires_totp("file_write"));
}

// The answer has three states: true for allowed, false for denied, and nullopt when the rules have
// no say. A caller must not treat nullopt as false.
TEST(ApprovalPolicy, ChannelRulesFirstForTheChannelDecides) {
  ApprovalPolicy p;
  // The two tg rules are there to show that rules for one channel are not merged. In the slack
  // rule web_fetch matches both lists on purpose.
  p.channel_rules = {{"tg", {}, {"shell_*"}}, {"tg", {"web_*"}, {}}, {"slack", {"web_*", "file_read"}, {"web_fetch"}}};
  EXPECT_EQ(p.check_channel_tool("tg", "shell_exec"), false);
  EXPECT_EQ(p.check_channel_tool("tg", "web_fetch"), std::nullopt);  // the second rule is never consulted
  // Channel names are compared by exact case, so TG has no rule and gets nullopt.
  EXPECT_EQ(p.check_channel_tool("TG", "shell_exec"), std::nullopt);
  // web_fetch matches web_* in the allowed list as well, but the denied list wins.
  EXPECT_EQ(p.check_channel_tool("slack", "web_fetch"), false);
  EXPECT_EQ(p.check_channel_tool("slack", "web_search"), true);
  // The tool is on neither slack list. A rule with an allowed list denies whatever is not on it,
  // whereas the tg rule without one gave nullopt.
  EXPECT_EQ(p.check_channel_tool("slack", "shell_exec"), false);
}

// The limit of 64 applies to bytes although the message speaks of characters: 33 times é makes 66
// bytes in UTF-8 and is too long. Letters and digits outside ASCII are accepted, a byte that is
// not valid UTF-8 is not. The second argument is the label that opens the message.
TEST(ApprovalPolicy, ToolNameCheck) {
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"", "totp_tools[0] must not be empty"},
      {std::string(65, 'a'), "totp_tools[0] too long (max 64 chars)"},
      {std::string(64, 'a'), ""},
      {[] { std::string s; for (int i = 0; i < 33; ++i) s += "é"; return s; }(), "totp_tools[0] too long (max 64 chars)"},
      {"shell-exec",
       "totp_tools[0] may only contain alphanumeric characters, underscores, and '*': \"shell-exec\""},
      {"a b", "totp_tools[0] may only contain alphanumeric characters, underscores, and '*': \"a b\""},
      {"a*b*", "totp_tools[0] may contain at most one '*' wildcard: \"a*b*\""},
      {"*", ""},
      {"skill_evolve_*", ""},
      {"инструмент_٣", ""},
      {"\xff", "totp_tools[0] may only contain alphanumeric characters, underscores, and '*': \"\xff\""},
  };
  for (const auto& c : cases) {
    // An accepted name gives no message, so value_or("") lets the rows with an empty text stand
    // for success.
    EXPECT_EQ(validate_tool_name(c.name, "totp_tools[0]").value_or(""), c.message) << c.name;
  }
}

TEST(ApprovalPolicy, ValidationReportsTheFirstFailure) {
  // Each call starts from a fresh default policy, which passes by itself, so the message comes
  // from the one change made and cases cannot affect each other.
  const auto message = [](auto change) {
    ApprovalPolicy p;
    change(p);
    return p.validate().value_or("");
  };
  EXPECT_EQ(message([](ApprovalPolicy&) {}), "");
  // Both ends of the range from 10 to 300 are valid; 9 and 301 are the nearest values that fail.
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.timeout_secs = 10; }), "");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.timeout_secs = 300; }), "");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.timeout_secs = 9; }), "timeout_secs too small (9, min 10)");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.timeout_secs = 301; }), "timeout_secs too large (301, max 300)");
  // Several failures: only the first in check order.
  EXPECT_EQ(message([](ApprovalPolicy& p) {
              p.timeout_secs = 1;
              p.require_approval = {""};
            }),
            "timeout_secs too small (1, min 10)");
  // The index counts from zero and names the offending entry: ok passes, a.b is entry 1.
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.require_approval = {"ok", "a.b"}; }),
            "require_approval[1] may only contain alphanumeric characters, underscores, and '*': \"a.b\"");
  // The hundred entries are all the same, so repeated senders are not an error; the count alone
  // matters.
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.trusted_senders.assign(100, "u"); }), "");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.trusted_senders.assign(101, "u"); }),
            "trusted_senders list too long (101, max 100)");
  // A single space is not trimmed and counts as a name, so the failure is reported for entry 1 and
  // not for entry 0.
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.trusted_senders = {" ", ""}; }), "trusted_senders[1] must not be empty");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.channel_rules.assign(50, {"c", {}, {}}); }), "");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.channel_rules.assign(51, {"c", {}, {}}); }),
            "channel_rules list too long (51, max 50)");
  // The text found for a rule is prefixed with the position of that rule. The first three rules
  // are valid, so the prefix reads channel_rules[3].
  EXPECT_EQ(message([](ApprovalPolicy& p) {
              p.channel_rules.assign(4, {"c", {}, {}});
              p.channel_rules[3].denied_tools.assign(51, "x");
            }),
            "channel_rules[3]: denied_tools list too long (max 50)");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.channel_rules = {{"", {}, {}}}; }), "channel_rules[0]: channel must not be empty");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.channel_rules = {{std::string(65, 'c'), {}, {}}}; }),
            "channel_rules[0]: channel name too long (max 64 chars)");
  // Both positions appear: rule 0, then entry 1 of its allowed list, because the entry a before it
  // is valid.
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.channel_rules = {{"c", {"a", ""}, {}}}; }),
            "channel_rules[0]: allowed_tools[1] must not be empty");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.channel_rules = {{"c", {}, {""}}}; }),
            "channel_rules[0]: denied_tools[0] must not be empty");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.totp_tools = {"a**"}; }),
            "totp_tools[0] may contain at most one '*' wildcard: \"a**\"");
  // One hour is still accepted; 3601 is the first value above the limit.
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.totp_grace_period_secs = 3600; }), "");
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.totp_grace_period_secs = 3601; }),
            "totp_grace_period_secs too large (3601, max 3600)");
  EXPECT_EQ(message([](ApprovalPolicy& p) {
              p.second_factor = SecondFactor::Totp;
              p.totp_issuer.clear();
            }),
            "totp_issuer must not be empty when second_factor is enabled");
  // The same empty issuer passes while second_factor has its default of None, as the issuer is
  // checked only when a second factor is enabled.
  EXPECT_EQ(message([](ApprovalPolicy& p) { p.totp_issuer.clear(); }), "");
}

}  // namespace
}  // namespace corvexa::types
