/*
 * Turns a pending approval request into a chat notice and pushes it to everyone who should hear of
 * it. Sending takes the configuration and policy once, picks the targets, builds one text and
 * delivers that same text to each target. The helpers for mark, agent name, wording and targets
 * work on their arguments alone, so only the sending step touches the kernel.
 */
#include "kernel/approval/approval_notice.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/utf8.h"
#include "kernel/corvexa_kernel.h"
#include "types/identity/capability.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

constexpr std::size_t kShortIdChars = 8;

// Cuts at 8 bytes only when that falls on a character boundary; a lower cut, as for a shorter id,
// returns the whole id, so a character is never split.
std::string short_id(std::string_view id) {
  const std::size_t cut = core::utf8_floor_boundary(id, kShortIdChars);
  return std::string(cut < kShortIdChars ? id : id.substr(0, cut));
}

}  // namespace

// U+FE0F asks for the emoji form of a symbol that also has a text form. The final return covers a
// value outside the enumerators.
std::string_view risk_mark(types::RiskLevel level) {
  switch (level) {
    case types::RiskLevel::Low: return "\u2139\uFE0F";
    case types::RiskLevel::Medium: return "\u26A0\uFE0F";
    case types::RiskLevel::High: return "\U0001F6A8";
    case types::RiskLevel::Critical: return "\u2620\uFE0F";
  }
  return "";
}

// An agent named a"b with id 0123456789 shows as "a\"b" (01234567). Without a registered name the
// full id is quoted instead, since nothing else identifies the agent.
std::string approval_radur_display(std::string_view radur_id, const std::optional<std::string>& registered_name) {
  if (radur_id.empty()) return "\"unknown\"";
  if (!registered_name) return fmt::format("\"{}\"", radur_id);
  std::string escaped;
  for (char c : *registered_name) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  return fmt::format("\"{}\" ({})", escaped, short_id(radur_id));
}

std::string approval_notice_text(const types::ApprovalRequest& request, std::string_view display,
                                 std::optional<std::uint8_t> escalation) {
  if (escalation) {
    return fmt::format("{} ESCALATION #{}: Approval still needed: agent {} wants to run `{}` - {}",
                       risk_mark(request.risk_level), *escalation, display, request.tool_name, request.description);
  }
  return fmt::format("{} Approval needed: agent {} wants to run `{}` \u2014 {}", risk_mark(request.risk_level), display,
                     request.tool_name, request.description);
}

// The first source that yields a target wins: the request's own list, then the routing rules, then
// the notification configuration. Every matching rule contributes, in rule order and without
// merging repeats, so a later rule adds to an earlier one and does not replace it. A matching rule
// with an empty list still leaves the configuration in charge.
std::vector<types::NotificationTarget> approval_notice_targets(const types::ApprovalRequest& request,
                                                               const types::ApprovalPolicy& policy,
                                                               const types::KernelConfig& config,
                                                               const std::optional<std::string>& radur_name) {
  if (!request.route_to.empty()) return request.route_to;
  std::vector<types::NotificationTarget> targets;
  for (const auto& rule : policy.routing) {
    if (types::glob_matches(rule.tool_pattern, request.tool_name)) {
      targets.insert(targets.end(), rule.route_to.begin(), rule.route_to.end());
    }
  }
  if (!targets.empty()) return targets;
  return notify::resolve_notification_targets(config.notification, request.radur_id, radur_name,
                                              notify::kApprovalRequested, std::nullopt);
}

void send_approval_notice(CorvexaKernel& kernel, const types::ApprovalRequest& request,
                          std::optional<std::uint8_t> escalation) {
  const auto config = kernel.config_snapshot();
  // One copy serves both the routing and the second-factor hint, so a policy update in between
  // cannot make them disagree.
  const types::ApprovalPolicy policy = kernel.approvals().policy();
  const auto name = kernel.notification_radur_name(request.radur_id);
  const auto targets = approval_notice_targets(request, policy, *config, name);
  if (targets.empty()) return;
  std::string text = approval_notice_text(request, approval_radur_display(request.radur_id, name), escalation);
  // The hint goes on before the loop, so each target gets it, on escalations too. It shows the
  // first 8 characters of the request id.
  if (policy.second_factor == types::SecondFactor::Totp || policy.second_factor == types::SecondFactor::Both) {
    text += fmt::format("\n\nTOTP required. Reply: /approve {} <6-digit-code>", short_id(request.id.to_string()));
  }
  const auto sender = kernel.channel_sender();
  for (const auto& target : targets) {
    // The interactive form (buttons) needs the channel's own adapter; the
    // plain text goes out through the notification road either way.
    if (!sender->has_adapter(target.channel_type)) {
      core::log::event(Level::Debug, "No adapter resolved for interactive approval notification, falling back to text",
                       {{"channel", target.channel_type}});
    }
    kernel.push_to_target(target, text);
  }
}

}  // namespace corvexa::kernel
