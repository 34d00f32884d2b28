#pragma once

// The chat notices of approval requests: who is told (the request's own
// targets, else every matching routing rule's, else the `[notification]`
// section's `approval_channels`), the texts of the first and the escalation
// notices, and the short form of the agent shown in them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/config/kernel_config.h"
#include "types/policy/approval_request.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The risk mark at the head of every notice.
std::string_view risk_mark(types::RiskLevel level);

// The agent between double quotes: the registered agent's name (inner quotes
// escaped) and the first 8 characters of its id in parentheses, else the id
// as given ("unknown" for an empty one).
std::string approval_radur_display(std::string_view radur_id, const std::optional<std::string>& registered_name);

// "<mark> Approval needed: agent <display> wants to run `<tool>` — <description>";
// with an escalation count, "<mark> ESCALATION #<n>: Approval still needed: agent
// <display> wants to run `<tool>` - <description>".
std::string approval_notice_text(const types::ApprovalRequest& request, std::string_view display,
                                 std::optional<std::uint8_t> escalation = std::nullopt);

// The notice's targets, the first rule that yields any winning: the
// request's own, the policy's routing rules, then the `[notification]`
// section's answer for "approval_requested" (agent rules, matched also by
// `radur_name` when known, then `approval_channels`).
std::vector<types::NotificationTarget> approval_notice_targets(const types::ApprovalRequest& request,
                                                               const types::ApprovalPolicy& policy,
                                                               const types::KernelConfig& config,
                                                               const std::optional<std::string>& radur_name);

// Sends the notice of `request` to each of its targets in turn through the
// kernel's channel sender; a failed delivery is logged and never fails the
// request.
void send_approval_notice(CorvexaKernel& kernel, const types::ApprovalRequest& request,
                          std::optional<std::uint8_t> escalation = std::nullopt);

}  // namespace corvexa::kernel
