#include "runtime/tools/builtin_dispatch.h"

#include <array>
#include <exception>
#include <utility>

#include "runtime/tools/process_tools.h"
#include "runtime/tools/search_tools.h"
#include "runtime/tools/shell_tool.h"
#include "runtime/tools/workspace_tools.h"

namespace corvexa::runtime {
namespace {

struct HandlerEntry {
  std::string_view name;
  BuiltinToolHandler handler;
};

constexpr std::array<HandlerEntry, 13> kHandlers = {{
    {"file_read", file_read_tool},
    {"file_write", file_write_tool},
    {"file_list", file_list_tool},
    {"code_search", code_search_tool},
    {"shell_exec", shell_exec_tool},
    {"process_start", process_start_tool},
    {"process_poll", process_poll_tool},
    {"process_write", process_write_tool},
    {"process_kill", process_kill_tool},
    {"process_list", process_list_tool},
    {"system_time", system_time_tool},
    {"read_artifact", read_artifact_tool},
    {"apply_patch", apply_patch_tool},
}};

}  // namespace

BuiltinToolHandler find_builtin_tool_handler(std::string_view name) {
  for (const HandlerEntry& entry : kHandlers) {
    if (entry.name == name) return entry.handler;
  }
  return nullptr;
}

types::ToolResult run_builtin_tool(const types::ToolCall& call, const BuiltinToolContext& context) {
  const BuiltinToolHandler handler = find_builtin_tool_handler(call.name);
  if (handler == nullptr) return types::ToolResult::error(call.id, "Unknown tool: " + call.name);
  try {
    BuiltinToolOutcome outcome = handler(call.input, context);
    if (!outcome) return types::ToolResult::error(call.id, std::move(outcome.error()));
    return types::ToolResult::ok(call.id, std::move(*outcome));
  } catch (const std::exception& e) {
    return types::ToolResult::error(call.id, std::string("Tool failed: ") + e.what());
  }
}

}  // namespace corvexa::runtime
