#pragma once

// The records that travel with a tool call held for a person's decision:
// the pending request and its risk level, the decision taken on it, the
// answer of a resolution, and the audit row kept for every request.
//
// Plain values, copied deep; safe to hand between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/time.h"
#include "core/uuid.h"
#include "types/policy/approval_policy.h"

namespace corvexa::types {

// Rising order of risk.
enum class RiskLevel : std::uint8_t { Low, Medium, High, Critical };

// "low", "medium", "high" or "critical".
std::string_view risk_level_name(RiskLevel level);
// "Low", "Medium", "High" or "Critical" (log lines and event payloads).
std::string_view risk_level_variant(RiskLevel level);

// One request that waits for a decision.
struct ApprovalRequest {
  core::Uuid id;
  std::string radur_id;
  std::string tool_name;
  std::string description;
  std::string action_summary;
  RiskLevel risk_level = RiskLevel::Low;
  core::Timestamp requested_at{};
  std::uint64_t timeout_secs = 60;
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  // Explicit targets of its notices; empty: the routing rules choose.
  std::vector<NotificationTarget> route_to;
  // Raised by each escalation after a timeout; at most kMaxApprovalEscalations.
  std::uint8_t escalation_count = 0;
  std::optional<std::string> session_id;
  std::optional<std::string> tool_use_id;

  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

inline constexpr std::uint8_t kMaxApprovalEscalations = 3;

// What was decided on a request.
struct ApprovalDecision {
  struct Approved {
    friend bool operator==(const Approved&, const Approved&) = default;
  };
  struct Denied {
    friend bool operator==(const Denied&, const Denied&) = default;
  };
  struct TimedOut {
    friend bool operator==(const TimedOut&, const TimedOut&) = default;
  };
  struct ModifyAndRetry {
    std::string feedback;
    friend bool operator==(const ModifyAndRetry&, const ModifyAndRetry&) = default;
  };
  struct Skipped {
    friend bool operator==(const Skipped&, const Skipped&) = default;
  };

  std::variant<Approved, Denied, TimedOut, ModifyAndRetry, Skipped> value;

  static ApprovalDecision approved() { return {Approved{}}; }
  static ApprovalDecision denied() { return {Denied{}}; }
  static ApprovalDecision timed_out() { return {TimedOut{}}; }
  static ApprovalDecision modify_and_retry(std::string feedback) { return {ModifyAndRetry{std::move(feedback)}}; }
  static ApprovalDecision skipped() { return {Skipped{}}; }

  bool is_approved() const { return std::holds_alternative<Approved>(value); }
  bool is_timed_out() const { return std::holds_alternative<TimedOut>(value); }
  // The feedback of ModifyAndRetry; none for the others.
  std::optional<std::string> feedback() const;
  // "approved", "denied", "timed_out", "modify_and_retry" or "skipped".
  std::string_view name() const;

  friend bool operator==(const ApprovalDecision&, const ApprovalDecision&) = default;
};

// The answer of a resolution.
struct ApprovalResponse {
  core::Uuid request_id;
  ApprovalDecision decision;
  core::Timestamp decided_at{};
  std::optional<std::string> decided_by;
};

// One row of the approval audit trail, as stored (texts unparsed).
struct ApprovalAuditEntry {
  std::string id;
  std::string request_id;
  std::string radur_id;
  std::string tool_name;
  std::string description;
  std::string action_summary;
  std::string risk_level;
  std::string decision;
  std::optional<std::string> decided_by;
  std::string decided_at;
  std::string requested_at;
  std::optional<std::string> feedback;
  bool second_factor_used = false;

  friend bool operator==(const ApprovalAuditEntry&, const ApprovalAuditEntry&) = default;
};

// The thirteen keys in table order; absent texts are written as null.
constexpr auto serde_describe(serde::Tag<ApprovalAuditEntry>) {
  using serde::field;
  using R = ApprovalAuditEntry;
  return serde::record<R>("ApprovalAuditEntry", field("id", &R::id), field("request_id", &R::request_id),
                          field("radur_id", &R::radur_id), field("tool_name", &R::tool_name),
                          field("description", &R::description), field("action_summary", &R::action_summary),
                          field("risk_level", &R::risk_level), field("decision", &R::decision),
                          field("decided_by", &R::decided_by), field("decided_at", &R::decided_at),
                          field("requested_at", &R::requested_at), field("feedback", &R::feedback),
                          field("second_factor_used", &R::second_factor_used));
}

// The audit listing's JSON form: one object per entry, in list order.
Json audit_entries_json(const std::vector<ApprovalAuditEntry>& entries);

}  // namespace corvexa::types
