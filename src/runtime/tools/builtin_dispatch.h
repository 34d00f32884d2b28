#pragma once

// The one way in to the handlers of the built-in tools: a table from tool
// name to handler. The single-tool-call path looks a call's name up here and
// runs the handler with a context it builds for the call. Tools of the
// catalogue without a handler here are carried out elsewhere (or not yet).
// The table is constant; any thread may use it.

#include <string_view>

#include "runtime/tools/builtin_tool_context.h"
#include "types/tool/tool.h"

namespace corvexa::runtime {

// The handler of `name` (exact match), or null when this table has none.
BuiltinToolHandler find_builtin_tool_handler(std::string_view name);

// Runs `call` through its handler and shapes the answer as a tool result
// (ok or error, carrying the call's id). A name without a handler answers an
// error result naming the tool. Never throws: an exception from a handler
// becomes an error result.
types::ToolResult run_builtin_tool(const types::ToolCall& call, const BuiltinToolContext& context);

}  // namespace corvexa::runtime
