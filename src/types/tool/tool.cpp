/*
 * Builds the results handed back for tool calls. The named factories all go through with_status,
 * which derives the error flag from the status, so the two agree on every result built here.
 */
#include "types/tool/tool.h"

#include <utility>

#include <fmt/format.h>

namespace corvexa::types {

ToolResult ToolResult::ok(std::string tool_use_id, std::string content) {
  return with_status(std::move(tool_use_id), std::move(content), ToolExecutionStatus::Completed);
}

ToolResult ToolResult::error(std::string tool_use_id, std::string content) {
  return with_status(std::move(tool_use_id), std::move(content), ToolExecutionStatus::Error);
}

ToolResult ToolResult::waiting_approval(std::string tool_use_id, std::string request_id, std::string tool_name) {
  // The notice must be formatted before the moves below, since it reads both strings;
  // `tool_use_id` can be moved at once because the notice does not use it.
  ToolResult r = with_status(std::move(tool_use_id), approval_notice(tool_name, request_id),
                             ToolExecutionStatus::WaitingApproval);
  r.approval_request_id = std::move(request_id);
  r.tool_name = std::move(tool_name);
  return r;
}

ToolResult ToolResult::with_status(std::string tool_use_id, std::string content, ToolExecutionStatus status) {
  ToolResult r;
  r.tool_use_id = std::move(tool_use_id);
  r.content = std::move(content);
  r.is_error = sets_error_flag(status);
  r.status = status;
  return r;
}

std::string approval_notice(std::string_view tool_name, std::string_view request_id) {
  return fmt::format(
      "Tool '{}' requires human approval. Request submitted (ID: {}). "
      "Continue with other tasks \u2014 you will be notified when resolved.",
      tool_name, request_id);
}

}  // namespace corvexa::types
