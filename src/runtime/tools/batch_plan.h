#pragma once

// Which tool calls of one model response may run at the same time. Every call
// gets a ParallelSafety (from its schema, the MCP defaults or its approval
// class); the calls are then cut, in order, into groups that run one after
// another, each group's members concurrently. Calls that touch the same file
// or skill land in different groups, a call whose effects cannot be bounded
// runs alone, and one exclusive call makes every call run alone. Pure
// functions; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/turn/loop_types.h"
#include "types/tool/tool.h"
#include "types/tool/tool_approval_class.h"

namespace corvexa::runtime::tools {

// In order of growing reach.
enum class ParallelSafety : std::uint8_t { ReadOnly, WriteScoped, WriteShared, Exclusive };

// "read_only", "write_scoped", "write_shared" or "exclusive" exactly; nothing
// for any other text.
std::optional<ParallelSafety> parallel_safety_from_snake_case(std::string_view text);

// The class a tool's schema declares ("x-tool-class", else
// "metadata"."tool_class"), else the class its name is known by, else
// mutating for "skill_evolve_*", else unknown.
types::ToolApprovalClass classify_tool(std::string_view name, const types::ToolDefinition* definition);

// The safety of one call, first rule that applies: the schema's
// "x-parallel-safety" (else "metadata"."parallel_safety"), the MCP read-only
// list, the MCP default for "mcp__*" tools, the tool's approval class.
ParallelSafety call_parallel_safety(const types::ToolCall& call, const std::vector<types::ToolDefinition>& tools,
                                    const turn::ParallelToolsSettings& settings);

// Groups of call indices, each non-empty and ascending; together, in order,
// 0..calls.size()-1. An empty list of calls gives no group.
using BatchPlan = std::vector<std::vector<std::size_t>>;
BatchPlan plan_batch_with_mcp(const std::vector<types::ToolCall>& calls,
                              const std::vector<types::ToolDefinition>& tools,
                              const turn::ParallelToolsSettings& settings);

}  // namespace corvexa::runtime::tools
