#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// The execution state of one tool call, in position order (a MessagePack
// reader also takes the position, 0 to 6).
enum class ToolExecutionStatus : std::uint8_t {
  Completed,
  Error,
  WaitingApproval,
  Denied,
  Expired,
  ModifyAndRetry,
  Skipped,
};

// Written as "completed", "error", "waiting_approval", "denied", "expired",
// "modify_and_retry", "skipped"; read from exactly those names, a one-entry
// map {name: null}, or the position.
constexpr auto serde_describe(serde::Tag<ToolExecutionStatus>) {
  using S = ToolExecutionStatus;
  return serde::enumeration<S>("ToolExecutionStatus", {{S::Completed, "completed"},
                                                       {S::Error, "error"},
                                                       {S::WaitingApproval, "waiting_approval"},
                                                       {S::Denied, "denied"},
                                                       {S::Expired, "expired"},
                                                       {S::ModifyAndRetry, "modify_and_retry"},
                                                       {S::Skipped, "skipped"}});
}

// What each status means to the rest of the system, in position order.
struct ToolExecutionStatusTraits {
  ToolExecutionStatus status;
  std::string_view debug_name;  // the variant's name, as log lines show it
  bool sets_error_flag;         // a result with this status has is_error set
  bool soft_outcome;            // declined, asked for a change or skipped: not a hard failure
};

inline constexpr std::array<ToolExecutionStatusTraits, 7> kToolExecutionStatusTraits = {{
    {ToolExecutionStatus::Completed, "Completed", false, false},
    {ToolExecutionStatus::Error, "Error", true, false},
    {ToolExecutionStatus::WaitingApproval, "WaitingApproval", false, false},
    {ToolExecutionStatus::Denied, "Denied", true, true},
    {ToolExecutionStatus::Expired, "Expired", true, false},
    {ToolExecutionStatus::ModifyAndRetry, "ModifyAndRetry", true, true},
    {ToolExecutionStatus::Skipped, "Skipped", false, true},
}};

static_assert([] {
  for (std::size_t i = 0; i < kToolExecutionStatusTraits.size(); ++i) {
    if (static_cast<std::size_t>(kToolExecutionStatusTraits[i].status) != i) return false;
  }
  return true;
}(), "the traits table follows the status positions");

constexpr const ToolExecutionStatusTraits& traits_of(ToolExecutionStatus status) {
  return kToolExecutionStatusTraits[static_cast<std::size_t>(status)];
}

// The error flag a result with this status carries (ToolResult::with_status).
constexpr bool sets_error_flag(ToolExecutionStatus status) { return traits_of(status).sets_error_flag; }

// Whether an error result with this status counts as a soft failure by its
// status alone, when the agent loop sorts the results of a turn.
constexpr bool is_soft_outcome(ToolExecutionStatus status) { return traits_of(status).soft_outcome; }

// The variant's name ("WaitingApproval"), for log lines.
constexpr std::string_view display_name(ToolExecutionStatus status) { return traits_of(status).debug_name; }

}  // namespace corvexa::types
