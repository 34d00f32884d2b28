#pragma once

// The kernel-wide approval policy, the `[approval]` section of config.toml:
// which tool calls wait for a person's decision and for how long, what a
// timed-out request turns into, which senders skip the gate, per-channel tool
// rules, where requests are routed, when a TOTP code is asked for on top of
// the decision, and how long approval audit rows are kept.
//
// Plain values: the configuration holds the section as read; the approval
// manager keeps its own copy with the shorthands applied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// Second-factor method for approvals. Tool approvals ask for a TOTP code
// under Totp and Both; dashboard login under Login and Both.
enum class SecondFactor : std::uint8_t { None, Totp, Login, Both };

constexpr auto serde_describe(serde::Tag<SecondFactor>) {
  using S = SecondFactor;
  return serde::enumeration<S>("SecondFactor",
                               {{S::None, "none"}, {S::Totp, "totp"}, {S::Login, "login"}, {S::Both, "both"}});
}

// What a request whose wait ran out turns into.
struct TimeoutFallback {
  static constexpr std::uint64_t kDefaultExtraTimeoutSecs = 120;

  struct Deny {
    friend bool operator==(const Deny&, const Deny&) = default;
  };
  struct Skip {
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  // Extend the wait by `extra_timeout_secs` and notify again.
  struct Escalate {
    std::uint64_t extra_timeout_secs = kDefaultExtraTimeoutSecs;
    friend bool operator==(const Escalate&, const Escalate&) = default;
  };

  std::variant<Deny, Skip, Escalate> value;

  friend bool operator==(const TimeoutFallback&, const TimeoutFallback&) = default;
};

constexpr auto serde_describe(serde::Tag<TimeoutFallback::Deny>) {
  return serde::record<TimeoutFallback::Deny>("Deny");
}
constexpr auto serde_describe(serde::Tag<TimeoutFallback::Skip>) {
  return serde::record<TimeoutFallback::Skip>("Skip");
}
constexpr auto serde_describe(serde::Tag<TimeoutFallback::Escalate>) {
  return serde::record<TimeoutFallback::Escalate>(
      "Escalate", serde::field("extra_timeout_secs", &TimeoutFallback::Escalate::extra_timeout_secs).defaulted());
}

// "deny" and "skip" are written as names, escalation as a one-entry map
// {"escalate": {"extra_timeout_secs": n}}; escalation has no bare-name form.
constexpr auto serde_describe(serde::Tag<TimeoutFallback>) {
  using T = TimeoutFallback;
  return serde::externally_tagged("TimeoutFallback", &T::value, serde::alternative<T::Deny>("Deny", "deny"),
                                  serde::alternative<T::Skip>("Skip", "skip"),
                                  serde::alternative<T::Escalate>("Escalate", "escalate"));
}

// Allowed and denied tools for requests that come from one channel.
struct ChannelToolRule {
  std::string channel;
  std::vector<std::string> allowed_tools;  // glob patterns
  std::vector<std::string> denied_tools;   // glob patterns; win over allowed_tools

  // true: allowed, false: denied, none: no opinion (both lists empty, or
  // only denied_tools and the tool is not in it).
  std::optional<bool> check_tool(std::string_view tool_name) const;

  friend bool operator==(const ChannelToolRule&, const ChannelToolRule&) = default;
};

constexpr auto serde_describe(serde::Tag<ChannelToolRule>) {
  using serde::field;
  using R = ChannelToolRule;
  return serde::record<R>(
             "ChannelToolRule",
             field("channel", &R::channel).describe("Channel name to match (e.g. \"telegram\", \"discord\", \"slack\")."),
             field("allowed_tools", &R::allowed_tools)
                 .defaulted()
                 .describe("Tools explicitly allowed from this channel.  If non-empty, only these tools may be "
                           "executed when the request originates from this channel."),
             field("denied_tools", &R::denied_tools)
                 .defaulted()
                 .describe("Tools explicitly denied from this channel.  Takes precedence over `allowed_tools` "
                           "(deny-wins)."))
      .describe("Per-channel tool authorization rule.\n\nControls which tools are allowed or denied when requests "
                "originate from a specific channel (e.g. \"telegram\", \"discord\", \"slack\").  If both "
                "`allowed_tools` and `denied_tools` are non-empty, `denied_tools` takes precedence (deny-wins).");
}

// One chat destination of a notification.
struct NotificationTarget {
  std::string channel_type;
  std::string recipient;
  std::optional<std::string> thread_id;

  friend bool operator==(const NotificationTarget&, const NotificationTarget&) = default;
};

constexpr auto serde_describe(serde::Tag<NotificationTarget>) {
  using serde::field;
  using R = NotificationTarget;
  return serde::record<R>(
             "NotificationTarget",
             field("channel_type", &R::channel_type).describe("Channel type (e.g. \"telegram\", \"slack\", \"email\")."),
             field("recipient", &R::recipient).describe("Recipient identifier (chat_id, channel name, email address)."),
             field("thread_id", &R::thread_id).describe("Optional thread/topic ID (adapter-specific)."))
      .surplus_fewer_in_array()
      .describe("A target for delivering notifications (approval requests, alerts, etc.).");
}

// Sends the approval requests of the tools `tool_pattern` matches to `route_to`.
struct ApprovalRoutingRule {
  std::string tool_pattern;
  std::vector<NotificationTarget> route_to;

  friend bool operator==(const ApprovalRoutingRule&, const ApprovalRoutingRule&) = default;
};

constexpr auto serde_describe(serde::Tag<ApprovalRoutingRule>) {
  using serde::field;
  using R = ApprovalRoutingRule;
  return serde::record<R>(
             "ApprovalRoutingRule",
             field("tool_pattern", &R::tool_pattern).describe("Tool name glob pattern (e.g. \"shell_*\", \"file_delete\")."),
             field("route_to", &R::route_to).describe("Targets to route matching approval requests to."))
      .surplus_fewer_in_array()
      .describe("Rule for routing approval requests to specific notification targets.");
}

// Limits of the section, checked by ApprovalPolicy::validate.
inline constexpr std::size_t kMaxToolNameBytes = 64;
inline constexpr std::uint64_t kMinApprovalTimeoutSecs = 10;
inline constexpr std::uint64_t kMaxApprovalTimeoutSecs = 300;
inline constexpr std::size_t kMaxTrustedSenders = 100;
inline constexpr std::size_t kMaxChannelRules = 50;
inline constexpr std::size_t kMaxChannelRuleTools = 50;
inline constexpr std::size_t kMaxChannelNameBytes = 64;
inline constexpr std::uint64_t kMaxTotpGracePeriodSecs = 3600;

// "Radur Ostrel": the issuer shown in authenticator apps unless configured.
std::string default_totp_issuer();

// The tools gated when `require_approval` is absent or given as true.
std::vector<std::string> default_require_approval();

// Reads `require_approval`: a list of strings, or a boolean (true: the
// default list, false: no tool). Anything else fails, expecting "a list of
// tool names or a boolean".
bool deserialize_require_approval(const serde::Value& v, std::vector<std::string>& out, serde::ReadContext& ctx);

// Checks a tool-name pattern of the approval lists and channel rules:
// non-empty, at most 64 bytes, only alphanumeric characters (any script),
// "_" and "*", at most one "*". `label` names its place ("totp_tools[2]").
// Returns the message of the first check that fails.
std::optional<std::string> validate_tool_name(std::string_view name, std::string_view label);

struct ApprovalPolicy {
  std::vector<std::string> require_approval = default_require_approval();  // glob patterns
  std::uint64_t timeout_secs = 60;
  bool auto_approve_autonomous = false;
  bool auto_approve = false;  // shorthand: apply_shorthands clears require_approval
  std::vector<std::string> trusted_senders;
  std::vector<ChannelToolRule> channel_rules;
  TimeoutFallback timeout_fallback;
  std::vector<ApprovalRoutingRule> routing;
  SecondFactor second_factor = SecondFactor::None;
  std::string totp_issuer = default_totp_issuer();
  std::uint64_t totp_grace_period_secs = 300;
  std::vector<std::string> totp_tools;  // glob patterns; empty: every gated tool
  std::uint64_t audit_retention_days = 90;  // 0: never prune
  bool cache_approvals_per_session = true;

  // Rewrites the shorthands into the lists they stand for (auto_approve
  // empties require_approval). Idempotent. Applied to the approval manager's
  // copy, never to the configuration, which keeps the section as written.
  void apply_shorthands();

  // Whether approving `tool_name` also needs a TOTP code.
  bool tool_requires_totp(std::string_view tool_name) const;

  // The first channel rule naming `channel` (exact bytes) decides, later ones
  // for that channel never do; none: no opinion.
  std::optional<bool> check_channel_tool(std::string_view channel, std::string_view tool_name) const;

  // The message of the first limit the section breaks.
  std::optional<std::string> validate() const;

  friend bool operator==(const ApprovalPolicy&, const ApprovalPolicy&) = default;
};

constexpr auto serde_describe(serde::Tag<ApprovalPolicy>) {
  using serde::field;
  using R = ApprovalPolicy;
  return serde::record<R>(
             "ApprovalPolicy",
             field("require_approval", &R::require_approval)
                 .read_with(deserialize_require_approval)
                 .describe("Tools that require approval before they run (glob patterns). `true` stands for the "
                           "default list, `false` for none."),
             field("timeout_secs", &R::timeout_secs).describe("Timeout in seconds. Default: 60, range: 10..=300."),
             field("auto_approve_autonomous", &R::auto_approve_autonomous)
                 .describe("Auto-approve in autonomous mode. Default: `false`."),
             field("auto_approve", &R::auto_approve)
                 .describe("When `true`, `apply_shorthands` clears `require_approval` so no tool is gated. Applied "
                           "whenever the policy is installed into an `ApprovalManager` (boot, hot-reload, "
                           "construction) — see `#6492`."),
             field("trusted_senders", &R::trusted_senders)
                 .describe("User IDs that are trusted and auto-approved for all tools.\n\nWhen a tool execution "
                           "request comes from a sender whose `user_id` appears in this list, the approval gate is "
                           "bypassed automatically."),
             field("channel_rules", &R::channel_rules)
                 .describe("Per-channel tool authorization rules.\n\nEach rule specifies allowed and/or denied tools "
                           "for a specific channel. Rules are evaluated in order; the first matching rule wins.  If no "
                           "rule matches the request's channel, the default `require_approval` list applies."),
             field("timeout_fallback", &R::timeout_fallback).describe("Behavior when an approval request times out."),
             field("routing", &R::routing)
                 .describe("Rules for routing approval requests to specific notification targets."),
             field("second_factor", &R::second_factor).describe("Second-factor verification method for approvals."),
             field("totp_issuer", &R::totp_issuer)
                 .describe("Issuer name shown in authenticator apps (e.g. \"Radur Ostrel\")."),
             field("totp_grace_period_secs", &R::totp_grace_period_secs)
                 .describe("Grace period in seconds after a successful TOTP verification. Subsequent approvals "
                           "within this window skip the TOTP check."),
             field("totp_tools", &R::totp_tools)
                 .describe("Tools that require TOTP verification (glob patterns supported). Empty list means ALL "
                           "tools in `require_approval` need TOTP. Example: `[\"shell_exec\", \"file_delete\"]` — "
                           "only these tools need TOTP."),
             field("audit_retention_days", &R::audit_retention_days)
                 .describe("How many days to retain `approval_audit` rows before the periodic retention sweep "
                           "hard-deletes them. Independent of `audit_entries` Merkle retention (see #3383); the "
                           "approval log is a flat audit table that would otherwise grow forever (#3468). Default: "
                           "90. Set to 0 to disable pruning."),
             field("cache_approvals_per_session", &R::cache_approvals_per_session)
                 .describe("Cache approvals within a chat session (#5600).\n\nWhen `true` (the default), the first "
                           "time a user approves a tool inside a session, subsequent calls of the same tool name in "
                           "that session auto-approve without re-prompting. This matches typical IDE / MCP-client "
                           "behaviour (one approval per (session, tool) is enough). Set to `false` to require "
                           "per-call approval — useful for compliance environments that need an explicit human "
                           "decision on every tool execution.\n\nScope: in-memory only. Daemon restart clears the "
                           "cache. The cache keys on `(session_id, tool_name)`; different sessions still each see "
                           "one prompt per distinct tool."))
      .defaults_from_record()
      .describe("Configurable approval policy.");
}

}  // namespace corvexa::types
