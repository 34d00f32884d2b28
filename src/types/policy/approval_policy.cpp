/*
 * Answers questions about the approval section and checks its limits. The query methods match tool
 * names against glob lists through one helper and only read the policy; apply_shorthands is the
 * one method that changes it. Validation walks the section in a fixed order and stops at the first
 * problem, building messages whose labels carry list indexes so the bad entry can be found.
 * Reading a policy does not validate it here; validate is a separate call.
 */
#include "types/policy/approval_policy.h"

#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/serde/codec.h"
#include "core/text.h"
#include "types/identity/capability.h"

namespace corvexa::types {
namespace {

// An empty list matches nothing, so callers for whom empty means "everything" or "no opinion" must
// test for that themselves.
bool any_matches(const std::vector<std::string>& patterns, std::string_view tool_name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_matches(pattern, tool_name); });
}

// Every code point is alphanumeric (any script), "_" or "*".
bool tool_name_chars_ok(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  // U8_NEXT takes a signed index. The narrowing cannot truncate because validate_tool_name
  // enforces its 64-byte cap before calling this.
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Advances `i` itself, hence no increment in the loop header, and yields a negative `c` for
    // ill-formed UTF-8, which the check below rejects before the cast to char32_t.
    U8_NEXT(bytes, i, length, c);
    if (c == '_' || c == '*') continue;
    if (c < 0 || !core::is_alphanumeric(static_cast<char32_t>(c))) return false;
  }
  return true;
}

// The first failing check of `rule`, without the "channel_rules[i]: " prefix.
std::optional<std::string> validate_channel_rule(const ChannelToolRule& rule) {
  if (rule.channel.empty()) return "channel must not be empty";
  if (rule.channel.size() > kMaxChannelNameBytes) {
    return fmt::format("channel name too long (max {} chars)", kMaxChannelNameBytes);
  }
  if (rule.allowed_tools.size() > kMaxChannelRuleTools) {
    return fmt::format("allowed_tools list too long (max {})", kMaxChannelRuleTools);
  }
  if (rule.denied_tools.size() > kMaxChannelRuleTools) {
    return fmt::format("denied_tools list too long (max {})", kMaxChannelRuleTools);
  }
  for (std::size_t j = 0; j < rule.allowed_tools.size(); ++j) {
    if (auto e = validate_tool_name(rule.allowed_tools[j], fmt::format("allowed_tools[{}]", j))) return e;
  }
  for (std::size_t j = 0; j < rule.denied_tools.size(); ++j) {
    if (auto e = validate_tool_name(rule.denied_tools[j], fmt::format("denied_tools[{}]", j))) return e;
  }
  return std::nullopt;
}

}  // namespace

std::string default_totp_issuer() { return "Radur Ostrel"; }

std::vector<std::string> default_require_approval() {
  return {"shell_exec", "file_write", "file_delete", "apply_patch", "skill_evolve_*"};
}

bool deserialize_require_approval(const serde::Value& v, std::vector<std::string>& out, serde::ReadContext& ctx) {
  if (v.kind() == serde::Kind::Bool) {
    // `false` has to assign an empty list, because a default-built ApprovalPolicy already holds
    // the default tools in this field.
    out = v.as_bool() ? default_require_approval() : std::vector<std::string>{};
    return true;
  }
  if (!v.is_array()) return ctx.invalid_type(v, "a list of tool names or a boolean");
  return serde::Codec<std::vector<std::string>>::read(v, out, ctx);
}

std::optional<std::string> validate_tool_name(std::string_view name, std::string_view label) {
  if (name.empty()) return fmt::format("{} must not be empty", label);
  // Counts bytes, not code points: 33 two-byte letters make 66 and are rejected.
  if (name.size() > kMaxToolNameBytes) return fmt::format("{} too long (max {} chars)", label, kMaxToolNameBytes);
  if (!tool_name_chars_ok(name)) {
    return fmt::format("{} may only contain alphanumeric characters, underscores, and '*': \"{}\"", label, name);
  }
  if (std::count(name.begin(), name.end(), '*') > 1) {
    return fmt::format("{} may contain at most one '*' wildcard: \"{}\"", label, name);
  }
  return std::nullopt;
}

std::optional<bool> ChannelToolRule::check_tool(std::string_view tool_name) const {
  // Denials come first so they win. With allowed "file_*" and denied "file_delete", file_read
  // gives true, file_delete false, and shell_exec false because a non-empty allowed list excludes
  // whatever it does not match.
  if (any_matches(denied_tools, tool_name)) return false;
  if (allowed_tools.empty()) return std::nullopt;
  return any_matches(allowed_tools, tool_name);
}

void ApprovalPolicy::apply_shorthands() {
  // The flag stays set, so repeating the call is harmless, but the cleared patterns cannot be
  // recovered from this object.
  if (auto_approve) require_approval.clear();
}

bool ApprovalPolicy::tool_requires_totp(std::string_view tool_name) const {
  if (second_factor != SecondFactor::Totp && second_factor != SecondFactor::Both) return false;
  // require_approval is not consulted: with totp_tools empty, the answer is true for any name,
  // gated or not.
  return totp_tools.empty() || any_matches(totp_tools, tool_name);
}

std::optional<bool> ApprovalPolicy::check_channel_tool(std::string_view channel, std::string_view tool_name) const {
  for (const ChannelToolRule& rule : channel_rules) {
    // Returns even when the matching rule has no opinion, so the order of rules for the same
    // channel matters.
    if (rule.channel == channel) return rule.check_tool(tool_name);
  }
  return std::nullopt;
}

std::optional<std::string> ApprovalPolicy::validate() const {
  // Both bounds are inclusive: 10 and 300 pass, 9 and 301 fail.
  if (timeout_secs < kMinApprovalTimeoutSecs) {
    return fmt::format("timeout_secs too small ({}, min {})", timeout_secs, kMinApprovalTimeoutSecs);
  }
  if (timeout_secs > kMaxApprovalTimeoutSecs) {
    return fmt::format("timeout_secs too large ({}, max {})", timeout_secs, kMaxApprovalTimeoutSecs);
  }
  for (std::size_t i = 0; i < require_approval.size(); ++i) {
    if (auto e = validate_tool_name(require_approval[i], fmt::format("require_approval[{}]", i))) return e;
  }
  if (trusted_senders.size() > kMaxTrustedSenders) {
    return fmt::format("trusted_senders list too long ({}, max {})", trusted_senders.size(), kMaxTrustedSenders);
  }
  for (std::size_t i = 0; i < trusted_senders.size(); ++i) {
    if (trusted_senders[i].empty()) return fmt::format("trusted_senders[{}] must not be empty", i);
  }
  if (channel_rules.size() > kMaxChannelRules) {
    return fmt::format("channel_rules list too long ({}, max {})", channel_rules.size(), kMaxChannelRules);
  }
  for (std::size_t i = 0; i < channel_rules.size(); ++i) {
    // Prefixes the inner message, so an empty first allowed tool in the third rule reads
    // "channel_rules[2]: allowed_tools[0] must not be empty".
    if (auto e = validate_channel_rule(channel_rules[i])) return fmt::format("channel_rules[{}]: {}", i, *e);
  }
  for (std::size_t i = 0; i < totp_tools.size(); ++i) {
    if (auto e = validate_tool_name(totp_tools[i], fmt::format("totp_tools[{}]", i))) return e;
  }
  if (totp_grace_period_secs > kMaxTotpGracePeriodSecs) {
    return fmt::format("totp_grace_period_secs too large ({}, max {})", totp_grace_period_secs,
                       kMaxTotpGracePeriodSecs);
  }
  // Login counts here too, although tool_requires_totp ignores it. The default issuer is
  // non-empty, so only an explicitly emptied one fails.
  if (second_factor != SecondFactor::None && totp_issuer.empty()) {
    return std::string("totp_issuer must not be empty when second_factor is enabled");
  }
  return std::nullopt;
}

}  // namespace corvexa::types
