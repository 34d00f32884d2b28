#pragma once

// How the finishing of a parked tool call ended, once decided: the value
// CorvexaKernel::handle_approval_resolution answers and logs.

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/session/session.h"
#include "types/tool/tool.h"

namespace corvexa::kernel {

struct ApprovalResumeOutcome {
  enum class Kind : std::uint8_t {
    DeliveredToLiveLoop,  // a running turn of the agent took the result
    Resumed,              // a new turn of the agent ran with the result
    NoSessionToResume,
    SelfHandleUnavailable,
    ForeignSession,
    InvalidDeferred,  // detail: why
    SessionLookupFailed,  // detail: the error
    WakeFailed,           // detail: the error
    TimedOutTerminal,
  };
  Kind kind = Kind::Resumed;
  std::string detail;

  // "delivered_to_live_loop", "resumed", ... as logged in the `outcome` field.
  std::string_view name() const;
  // One "Approval resume outcome" event: info for the delivered, resumed and
  // timed-out outcomes, warn for the others; `detail` only where it carries
  // one.
  void log(std::string_view radur_id, std::string_view tool_use_id, std::string_view decision) const;
};

// "[System] Tool '<tool>' approval resolved (<decision>). Result: <the first
// 300 bytes of the result, cut at a character boundary>".
std::string approval_wake_message(std::string_view tool_name, std::string_view decision, std::string_view content);

// Puts the terminal `result` of `tool_use_id` into the session: over its
// waiting-for-approval placeholder, or as a new tool-result block at the end
// of the last message when none is found (a result already there with the
// same status and content is left alone). False only for a session without
// messages. The message generation is raised when something changed.
bool reconcile_tool_result(memory::Session& session, std::string_view tool_use_id, const types::ToolResult& result);

}  // namespace corvexa::kernel
