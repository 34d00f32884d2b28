// The approval gate's answer for one tool call, as one table: the policy
// (required list, trusted senders, channel rules), the configured users, and
// the call's sender, channel and tool, against whether it is denied, needs
// an approval, or what the sender's own policy decides.

#include "kernel/approval/approval_gate_policy.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"

namespace corvexa::kernel {
namespace {

using Kind = runtime::handle::UserToolDecision::Kind;

// Builds users and policies in memory and asks the approval gate about single tool calls, with no
// queue or database involved. gate_cases() supplies the rows, and OneTableOfCalls puts each one
// through three separate questions: whether the policy denies the call, whether the policy wants
// an approval, and what the user snapshot decides. Users go through the JSON reader, so their
// bindings and tool rules are written as JSON text, with name and role set afterwards. The
// remaining tests cover the reason texts, the wait given to parked requests and the tag that marks
// a hand agent.
types::UserConfig user(std::string name, std::string role, std::string extra_json = "{}") {
  Json body = Json::parse(extra_json);
  body["name"] = std::move(name);
  body["role"] = std::move(role);
  auto read = core::serde::from_json<types::UserConfig>(body.dump());
  EXPECT_TRUE(read) << read.error().display();
  return read ? *read : types::UserConfig{};
}

// One row: policy lists, users and call first, then the expected answers. Rows are filled by
// position, so the field order must match gate_cases(). An empty {} for sender or channel means an
// absent one, not an empty string. allow_unbound stands last with a default, so rows may leave it
// out.
struct GateCase {
  const char* name;
  std::vector<std::string> require_approval;
  std::vector<std::string> trusted;
  std::vector<types::ChannelToolRule> rules;
  std::vector<types::UserConfig> users;
  std::optional<std::string> sender;
  std::optional<std::string> channel;
  std::string tool;
  // Independent of needs_approval: a channel rule that refuses a tool makes both true, as in the
  // row "channel deny refuses".
  bool denied;
  bool needs_approval;
  // Comes from the user snapshot and not from the policy, so a row without users expects Allow
  // here even where `denied` is true.
  Kind user_decision;
  bool allow_unbound = false;
};

std::vector<GateCase> gate_cases() {
  const auto defaults = types::default_require_approval();
  // The web-UI rows send this id as text. alice has no "webui" binding, so the gate has to
  // recognise the user id itself, and from_name must give the same id here as in the snapshot.
  const types::UserId alice = types::UserId::from_name("alice");
  // A rule holds the channel, its allowed tools and its denied tools. This one has only an allow
  // list, which shuts out the rest: shell_exec from telegram is refused although nothing denies it
  // by name.
  const types::ChannelToolRule telegram_web{"telegram", {"web_*"}, {}};
  // On slack this lets shell_exec skip the approval that the default list asks for, and refuses
  // file_delete outright.
  const types::ChannelToolRule slack_shell{"slack", {"shell_exec"}, {"file_delete"}};
  // Paired with the trusted sender u1: the channel denies web_fetch, yet the row expects no
  // denial, so trust outranks the channel rule there. For the critical shell_exec, trust does not
  // lift the approval.
  const types::ChannelToolRule slack_fetch_denied{"slack", {}, {"web_fetch"}};
  // For shell_exec on telegram, sender 111 is alice and needs approval because of her role, while
  // 333 is carol and is denied by her own channel rule, though both have the role "user". root's
  // "shell_*" also catches "Shell_Exec", since that match ignores case.
  const std::vector<types::UserConfig> users = {
      user("alice", "user", R"({"channel_bindings": {"telegram": "111"}})"),
      user("root", "owner", R"({"tool_policy": {"denied_tools": ["shell_*"]}})"),
      user("carol", "user", R"({"channel_tool_rules": {"telegram": {"allowed_tools": ["web_*"]}},
                                  "channel_bindings": {"telegram": "333"}})"),
  };
  // Bindings belong to a channel, so 111 without one is as unknown as "stranger". An unknown
  // sender may still use grep, but shell_exec gives GuestGateDefault unless the caller sets
  // allow_unbound. With no users configured, that guest check does not apply.
  return {
      {"empty required list, no sender, no channel", {}, {}, {}, {}, {}, {}, "shell_exec", false, false, Kind::Allow},
      {"default list gates file_write", defaults, {}, {}, {}, {}, {}, "file_write", false, true, Kind::Allow},
      {"default glob covers skill_evolve_merge", defaults, {}, {}, {}, {}, {}, "skill_evolve_merge", false, true,
       Kind::Allow},
      {"web_fetch is not on the default list", defaults, {}, {}, {}, {}, {}, "web_fetch", false, false, Kind::Allow},
      {"trusted sender, medium tool on a denying channel", {"web_fetch"}, {"u1"}, {slack_fetch_denied}, {}, "u1",
       "slack", "web_fetch", false, false, Kind::Allow},
      {"trusted sender, critical tool goes through the list", defaults, {"u1"}, {}, {}, "u1", {}, "shell_exec", false,
       true, Kind::Allow},
      {"trusted is case-sensitive", {"web_fetch"}, {"u1"}, {}, {}, "U1", {}, "web_fetch", false, true, Kind::Allow},
      {"channel allow rule exempts from approval", defaults, {}, {slack_shell}, {}, {}, "slack", "shell_exec", false,
       false, Kind::Allow},
      {"same tool from another channel needs approval", defaults, {}, {slack_shell}, {}, {}, "discord", "shell_exec",
       false, true, Kind::Allow},
      {"channel deny refuses", defaults, {}, {slack_shell}, {}, {}, "slack", "file_delete", true, true, Kind::Allow},
      {"allow-list channel rule denies what it does not list", {}, {}, {telegram_web}, {}, {}, "telegram",
       "shell_exec", true, true, Kind::Allow},
      {"channel names are exact", {}, {}, {telegram_web}, {}, {}, "Telegram", "shell_exec", false, false, Kind::Allow},
      {"no users configured: every sender allowed", {}, {}, {}, {}, "stranger", "telegram", "shell_exec", false, false,
       Kind::Allow},
      {"unrecognised sender, guest tool", {}, {}, {}, users, "stranger", "telegram", "grep", false, false, Kind::Allow},
      {"unrecognised sender, other tool", {}, {}, {}, users, "stranger", "telegram", "shell_exec", false, false,
       Kind::GuestGateDefault},
      {"unbound sender allowed by the caller", {}, {}, {}, users, "stranger", "telegram", "shell_exec", false, false,
       Kind::Allow, true},
      {"sender without a channel is unbound", {}, {}, {}, users, "111", {}, "shell_exec", false, false,
       Kind::GuestGateDefault},
      {"cron channel skips the user policy", {}, {}, {}, users, "stranger", "cron", "shell_exec", false, false,
       Kind::Allow},
      {"Cron is not cron", {}, {}, {}, users, "stranger", "Cron", "shell_exec", false, false, Kind::GuestGateDefault},
      {"bound user role escalates", {}, {}, {}, users, "111", "telegram", "shell_exec", false, false,
       Kind::NeedsApproval},
      {"web-UI sender by user id", {}, {}, {}, users, alice.to_string(), "webui", "shell_exec", false, false,
       Kind::NeedsApproval},
      {"owner's own deny list, case folded", {}, {}, {}, users, types::UserId::from_name("root").to_string(), "webui",
       "Shell_Exec", false, false, Kind::Deny},
      {"owner allowed otherwise", {}, {}, {}, users, types::UserId::from_name("root").to_string(), "webui",
       "file_write", false, false, Kind::Allow},
      {"user's channel rule refuses outside its allow list", {}, {}, {}, users, "333", "telegram", "shell_exec",
       false, false, Kind::Deny},
      {"user's channel rule allows inside it", {}, {}, {}, users, "333", "telegram", "web_search", false, false,
       Kind::Allow},
  };
}

TEST(ApprovalGatePolicy, OneTableOfCalls) {
  for (const GateCase& c : gate_cases()) {
    // Adds the row's name to each failure. The checks are EXPECTs, so one wrong row does not hide
    // the others.
    SCOPED_TRACE(c.name);
    types::ApprovalPolicy policy;
    policy.require_approval = c.require_approval;
    policy.trusted_senders = c.trusted;
    policy.channel_rules = c.rules;
    // The second argument defines tool groups. It stays empty because none of these users refers
    // to a group.
    const AuthSnapshot snapshot = build_snapshot(c.users, {});
    EXPECT_EQ(gate_denies_tool(policy, c.tool, c.sender, c.channel), c.denied);
    EXPECT_EQ(gate_requires_approval(policy, c.tool, c.sender, c.channel), c.needs_approval);
    // The fixed false keeps the user policy in force; the last argument varies by row.
    const auto decision = gate_user_decision(snapshot, c.tool, c.sender, c.channel, false, c.allow_unbound);
    EXPECT_EQ(decision.kind, c.user_decision) << decision.reason;
  }
}

TEST(ApprovalGatePolicy, ReasonsNameTheUserTheRoleAndTheTool) {
  // bob's category list admits the group "web", which the second argument defines as "web_*".
  // web_search falls inside it and is allowed, while shell_exec falls outside and is refused. eve
  // has no rules of her own, so her role decides.
  const AuthSnapshot snapshot = build_snapshot(
      {user("bob", "viewer", R"({"tool_categories": {"allowed_groups": ["web"]}})"), user("eve", "user")},
      {types::ToolGroup{"web", {"web_*"}}});
  const auto bob = types::UserId::from_name("bob");
  const auto eve = types::UserId::from_name("eve");
  // Takes a user id directly, which skips the sender and channel lookup, so neither user needs a
  // binding.
  EXPECT_EQ(resolve_decision_for_snapshot(snapshot, bob, "shell_exec", std::nullopt).reason,
            "user 'bob' (role: viewer) is not permitted to invoke 'shell_exec'");
  EXPECT_EQ(resolve_decision_for_snapshot(snapshot, bob, "web_search", std::nullopt).kind, Kind::Allow);
  EXPECT_EQ(resolve_decision_for_snapshot(snapshot, eve, "file_write", std::nullopt).reason,
            "tool 'file_write' requires admin approval for user 'eve' (role: user)");
  // No user is bound to "x" on irc, so the reason can name only the tool.
  EXPECT_EQ(gate_user_decision(snapshot, "shell_exec", std::string("x"), std::string("irc"), false, false).reason,
            "tool 'shell_exec' is not allowed for unrecognised senders");
  // Skipping the user policy allows whatever the table says.
  EXPECT_EQ(gate_user_decision(snapshot, "shell_exec", std::string("x"), std::string("irc"), true, false).kind,
            Kind::Allow);
}

TEST(ApprovalGatePolicy, ParkedRequestsFromTheWebUiWaitAtLeastFiveMinutes) {
  // For the web UI the result is the larger of the given timeout and 300: 60 is raised to 300,
  // while 400 stays. A missing channel counts as the web UI, and "WebUI" shows that case is
  // ignored. telegram keeps its 60.
  EXPECT_EQ(timeout_secs_for_deferred(60, std::nullopt), 300u);
  EXPECT_EQ(timeout_secs_for_deferred(60, std::string("WebUI")), 300u);
  EXPECT_EQ(timeout_secs_for_deferred(60, std::string("dashboard")), 300u);
  EXPECT_EQ(timeout_secs_for_deferred(60, std::string("telegram")), 60u);
  EXPECT_EQ(timeout_secs_for_deferred(400, std::string("webui")), 400u);
  // One tag beginning with "hand:" is enough, wherever it stands in the list. The three tags below
  // lack the colon.
  EXPECT_TRUE(is_hand_agent({"x", "hand:scout"}));
  EXPECT_FALSE(is_hand_agent({"hand", "handy", "hand-x"}));
}

}  // namespace
}  // namespace corvexa::kernel
