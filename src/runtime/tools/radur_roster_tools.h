#pragma once

// The tools that show and stop the daemon's other agents: "radur_list",
// "radur_find" and "radur_kill". They reach the kernel only through its
// RadurControl role and answer plain text. Stateless; any thread may call
// them.

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime {

class RadurControl;

// "radur_list": the input is ignored. "No agents currently running." when
// the kernel lists none; otherwise "Running agents ({count}):\n" then one
// line per agent in the kernel's order, "  - {name} (id: {id}, state:
// {state}, model: {provider}:{model})\n". "Kernel handle unavailable"
// without a kernel.
ToolOutcome tool_radur_list(RadurControl* kernel);

// "radur_find": "query" (required string). No match answers "No agents
// found matching '{query}'."; otherwise a two-space indented JSON array of
// {"id", "name", "state", "description", "tags", "tools", "model"} with
// "model" as "{provider}:{model}".
ToolOutcome tool_radur_find(const Json& input, RadurControl* kernel);

// "radur_kill": "radur_id" (required string, an id or a name). Success
// answers "Radur {radur_id} killed successfully." with the text as given;
// the kernel's refusal (no such agent, a failed tear-down) is Upstream.
ToolOutcome tool_radur_kill(const Json& input, RadurControl* kernel);

}  // namespace corvexa::runtime
