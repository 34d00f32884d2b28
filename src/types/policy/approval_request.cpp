#include "types/policy/approval_request.h"

#include <array>

namespace corvexa::types {

namespace {

constexpr std::array<std::string_view, 4> kRiskNames = {"low", "medium", "high", "critical"};
constexpr std::array<std::string_view, 4> kRiskVariants = {"Low", "Medium", "High", "Critical"};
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

}  // namespace corvexa::types
