/*
 * Turns approval values into fixed texts and JSON: names come from constant tables by position,
 * audit rows from their serde description.
 */
#include "types/policy/approval_request.h"

#include <array>

#include "core/serde/serde.h"

namespace corvexa::types {

namespace {

// Indexed by the numeric RiskLevel without a bounds check, so both risk tables must keep the
// enum's order.
constexpr std::array<std::string_view, 4> kRiskNames = {"low", "medium", "high", "critical"};
constexpr std::array<std::string_view, 4> kRiskVariants = {"Low", "Medium", "High", "Critical"};
// Indexed by the active alternative of the decision's variant, so the order must match:
// ModifyAndRetry has index 3, "modify_and_retry".
constexpr std::array<std::string_view, 5> kDecisionNames = {"approved", "denied", "timed_out", "modify_and_retry",
                                                            "skipped"};

}  // namespace

std::string_view risk_level_name(RiskLevel level) { return kRiskNames[static_cast<std::size_t>(level)]; }

std::string_view risk_level_variant(RiskLevel level) { return kRiskVariants[static_cast<std::size_t>(level)]; }

std::optional<std::string> ApprovalDecision::feedback() const {
  if (const auto* modify = std::get_if<ModifyAndRetry>(&value)) return modify->feedback;
  return std::nullopt;
}

std::string_view ApprovalDecision::name() const { return kDecisionNames[value.index()]; }

Json audit_entries_json(const std::vector<ApprovalAuditEntry>& entries) {
  Json rows = Json::array();
  for (const auto& entry : entries) rows.push_back(serde::to_json_value(entry));
  return rows;
}

}  // namespace corvexa::types
