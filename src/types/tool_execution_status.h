#pragma once

#include <cstdint>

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

}  // namespace corvexa::types
