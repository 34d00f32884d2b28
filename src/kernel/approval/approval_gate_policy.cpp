/*
 * Answers the gate's questions about one tool call from its arguments alone, keeping no state
 * between calls. The deny and approval checks share one order: a trusted sender's low-risk tool
 * passes first, then a channel rule decides, and the approval check alone goes on to the pattern
 * list. The sender's own tool policy is a separate answer that ignores trusted senders. The
 * deferred wait and the agent tag test stand apart from these.
 */
#include "kernel/approval/approval_gate_policy.h"

#include <algorithm>

#include "core/log.h"
#include "kernel/approval/approval_manager.h"
#include "types/identity/capability.h"

namespace corvexa::kernel {

using core::log::Level;
using runtime::handle::UserToolDecision;

namespace {

constexpr std::uint64_t kMinDeferredTimeoutSecs = 300;

// The id must match a list entry exactly, case included; an absent sender is never trusted. True
// therefore implies that sender_id holds a value, which the log calls below rely on.
bool is_trusted(const types::ApprovalPolicy& policy, const std::optional<std::string>& sender_id) {
  return sender_id && std::find(policy.trusted_senders.begin(), policy.trusted_senders.end(), *sender_id) !=
                          policy.trusted_senders.end();
}

// The four-iterator std::equal makes strings of different length unequal instead of reading past
// the shorter one.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// The comparison relies on RiskLevel's enumerators being declared in rising order of risk.
bool is_low_risk_tool(std::string_view tool_name) {
  return ApprovalManager::classify_risk(tool_name) < types::RiskLevel::High;
}

bool gate_requires_approval(const types::ApprovalPolicy& policy, std::string_view tool_name,
                            const std::optional<std::string>& sender_id, const std::optional<std::string>& channel) {
  if (is_trusted(policy, sender_id) && is_low_risk_tool(tool_name)) {
    core::log::event(Level::Debug, "Trusted sender — approval bypassed (low-risk tool)",
                     {{"sender_id", *sender_id}, {"tool_name", tool_name}});
    return false;
  }
  // The rule has three outcomes: allow ends here without approval even if require_approval lists
  // the tool, deny answers that approval is needed, and no rule falls through to the patterns.
  if (channel) {
    if (const auto rule = policy.check_channel_tool(*channel, tool_name)) {
      core::log::event(Level::Debug, *rule ? "Channel rule allows tool — approval bypassed" : "Channel rule denies tool",
                       {{"channel", *channel}, {"tool_name", tool_name}});
      return !*rule;
    }
  }
  return std::any_of(policy.require_approval.begin(), policy.require_approval.end(),
                     [&](const std::string& pattern) { return types::glob_matches(pattern, tool_name); });
}

// The trusted shortcut must stay the same as in gate_requires_approval, or the two would disagree
// about the same call.
bool gate_denies_tool(const types::ApprovalPolicy& policy, std::string_view tool_name,
                      const std::optional<std::string>& sender_id, const std::optional<std::string>& channel) {
  if (is_trusted(policy, sender_id) && is_low_risk_tool(tool_name)) {
    core::log::event(Level::Debug, "Trusted sender — channel deny bypassed (low-risk tool)",
                     {{"sender_id", *sender_id}, {"tool_name", tool_name}});
    return false;
  }
  if (!channel) return false;
  const auto rule = policy.check_channel_tool(*channel, tool_name);
  return rule && !*rule;
}

UserToolDecision gate_user_decision(const AuthSnapshot& snapshot, std::string_view tool_name,
                                    const std::optional<std::string>& sender_id,
                                    const std::optional<std::string>& channel, bool skip_user_policy,
                                    bool allow_unbound_sender) {
  if (skip_user_policy || snapshot.users.empty()) return {};
  if (channel && (*channel == "autonomous" || *channel == "cron")) return {};
  if (sender_id && channel) {
    // A web sender id that resolves to no user is still tried as a channel binding below.
    if (*channel == "webui") {
      if (auto user = resolve_webui_sender(snapshot, *sender_id)) {
        return resolve_decision_for_snapshot(snapshot, *user, tool_name, std::string("webui"));
      }
    }
    if (auto user = binding_user(snapshot, *channel, *sender_id)) {
      return resolve_decision_for_snapshot(snapshot, *user, tool_name, channel);
    }
  }
  // Reached by senders that map to nobody, including calls that lack a sender or a channel.
  if (allow_unbound_sender) return {};
  if (std::find(std::begin(kGuestTools), std::end(kGuestTools), tool_name) != std::end(kGuestTools)) return {};
  return {UserToolDecision::Kind::GuestGateDefault,
          "tool '" + std::string(tool_name) + "' is not allowed for unrecognised senders"};
}

// With a base of 60, "WebUI" waits 300 seconds and an unlisted channel 60; a base of 600 stays 600
// everywhere.
std::uint64_t timeout_secs_for_deferred(std::uint64_t base, const std::optional<std::string>& channel) {
  if (!channel || channel->empty() || ascii_iequals(*channel, "webui") || ascii_iequals(*channel, "dashboard")) {
    return std::max(base, kMinDeferredTimeoutSecs);
  }
  return base;
}

bool is_hand_agent(const std::vector<std::string>& tags) {
  return std::any_of(tags.begin(), tags.end(),
                     [](const std::string& tag) { return tag.size() >= 5 && tag.starts_with("hand:"); });
}

}  // namespace corvexa::kernel
