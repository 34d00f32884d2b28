#include "runtime/tools/gate/approval_outcome.h"

#include <fmt/format.h>

namespace corvexa::runtime::tools::gate {

std::string decided_result_text(std::string_view decision, std::string_view tool_name, std::string_view feedback) {
  if (decision == "denied") return fmt::format("Tool '{}' was denied by human operator.", tool_name);
  if (decision == "timed_out") return fmt::format("Tool '{}' approval request expired.", tool_name);
  if (decision == "modify_and_retry") return fmt::format("[MODIFY_AND_RETRY] Tool '{}': {}", tool_name, feedback);
  return fmt::format("Tool '{}' was skipped.", tool_name);
}

types::ToolExecutionStatus decided_status(const types::ApprovalDecision& decision) {
  using Decision = types::ApprovalDecision;
  using Status = types::ToolExecutionStatus;
  if (std::holds_alternative<Decision::Denied>(decision.value)) return Status::Denied;
  if (std::holds_alternative<Decision::TimedOut>(decision.value)) return Status::Expired;
  if (std::holds_alternative<Decision::ModifyAndRetry>(decision.value)) return Status::ModifyAndRetry;
  if (std::holds_alternative<Decision::Skipped>(decision.value)) return Status::Skipped;
  return Status::Completed;
}

types::ToolResult decided_tool_result(const std::string& tool_use_id, std::string_view tool_name,
                                      const types::ApprovalDecision& decision) {
  types::ToolResult result = types::ToolResult::with_status(
      tool_use_id, decided_result_text(decision.name(), tool_name, decision.feedback().value_or("")),
      decided_status(decision));
  result.tool_name = std::string(tool_name);
  return result;
}

}  // namespace corvexa::runtime::tools::gate
