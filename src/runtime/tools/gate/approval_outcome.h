#pragma once

// What a tool call that waited for a person's decision hands back to the
// model when the decision is anything but an approval: the same text and
// status whether the call waited in its turn or was parked and resumed.

#include <string>
#include <string_view>

#include "types/policy/approval_request.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::gate {

// The text by the decision's name ("denied", "timed_out",
// "modify_and_retry", "skipped"); `feedback` only for modify-and-retry.
std::string decided_result_text(std::string_view decision, std::string_view tool_name, std::string_view feedback);

// The status a decision leaves on the call's result: Completed for an
// approval, else Denied, Expired, ModifyAndRetry or Skipped.
types::ToolExecutionStatus decided_status(const types::ApprovalDecision& decision);

// The result of `tool_use_id` for a decision other than an approval: the
// text and status above, not marked as an error.
types::ToolResult decided_tool_result(const std::string& tool_use_id, std::string_view tool_name,
                                      const types::ApprovalDecision& decision);

}  // namespace corvexa::runtime::tools::gate
