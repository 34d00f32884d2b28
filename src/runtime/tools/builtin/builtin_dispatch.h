#pragma once

// The routing of a tool call the gate has let through: a table from built-in
// tool name to handler, then the names that are not built in (MCP tools,
// skill tools, the unknown tool). A handler is either a plain one (the
// model's arguments and the per-call BuiltinToolContext, answering text or
// an error text) or an arm that reads the whole ToolDispatchContext and
// shapes its own ToolResult. The table is constant; any thread may use it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/handle/tool_policy.h"
#include "runtime/tools/dispatch_services.h"
#include "runtime/tools/builtin/builtin_tool_context.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::builtin {

// An arm of the dispatch: the tool-use id, the (normalised) call's input and
// the call's context; never throws.
using BuiltinToolArm = types::ToolResult (*)(const std::string& tool_use_id, const Json& input,
                                             const ToolDispatchContext& context);

// The plain handler of `name` (exact match), or null when the table has none
// or the tool is an arm.
BuiltinToolHandler find_builtin_tool_handler(std::string_view name);

// Runs `call` through its plain handler and shapes the answer as a tool
// result (ok or error, carrying the call's id). A name without a plain
// handler answers an error result naming the tool. Never throws.
types::ToolResult run_builtin_tool(const types::ToolCall& call, const BuiltinToolContext& context);

// Routes one permitted call: the name normalised; "notify_owner",
// "tool_load" and "tool_search" before the input is touched; then the
// "@alias" path of the input expanded (a refusal ends the call); the memory
// and wiki tools (their stores are reached through the kernel); the table;
// then "mcp_" names (refused when a present allow-list matches none of its
// patterns; unavailable without MCP connections), then skill tools (a name
// no skill provides answers "Error: Tool '<name>' not found"). Browser tools
// without a browser answer "Error: Browser tools unavailable". Exactly one
// result, carrying `tool_use_id`; never throws.
types::ToolResult dispatch_tool_call(const std::string& tool_use_id, std::string_view tool_name, const Json& input,
                                     const ToolDispatchContext& context);

// The folder under a home directory where tools put the files they make
// and fetch when the kernel names none.
inline constexpr std::string_view kToolMediaFolder = "corvexa_uploads";

// The folder uploaded and generated files go to: the kernel's when it names
// one, else kToolMediaFolder under the home directory, created private to
// this user (0700). The error text says why the folder cannot be used.
std::expected<std::filesystem::path, std::string> dispatch_upload_dir(handle::ToolPolicy* kernel);

// The per-call context of a plain handler, taken from the dispatch context.
BuiltinToolContext builtin_context_of(const ToolDispatchContext& context);

// Whether a call of the built-in `name` (exact, already normalised) runs in
// this build when the dispatch is lent `services`: a handler for it exists
// and what the handler needs is lent. False for the names that only answer
// "unavailable" or "not found" here (memory, wiki, browser, MCP and skill
// tools until their handlers and stores run), so an offer filtered by it
// holds only tools a call can reach. Constant table; any thread.
bool builtin_tool_dispatches(std::string_view name, const DispatchServices& services);

}  // namespace corvexa::runtime::tools::builtin
