#pragma once

// The tools that show, start and stop the daemon's other agents:
// "radur_list", "radur_find", "radur_kill" and the worker form of
// "radur_spawn". They reach the kernel only through its
// RadurControl role and answer plain text. Stateless; any thread may call
// them.

#include <optional>
#include <string>
#include <vector>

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

// "radur_spawn": with "ephemeral": true it runs one worker for the calling agent
// `caller` (a UUID; none: the missing-caller error) on "message" (required)
// under the label "name" (required), with the optional "system_prompt",
// "radur_type", "tools" (string elements; absent: the caller's
// `allowed_tools`), "model" (a model name, or an object with "provider" and
// "model") and "max_iterations" (a non-negative integer, clamped to 32 bits).
// Answers "Ephemeral worker '{name}' finished in {n} iteration(s).\n\n{answer}";
// the kernel's refusals are Upstream. Any other "ephemeral" value spawns a
// permanent agent from "name", "system_prompt" (required), "tools", "shell"
// (adds "shell_exec") and "network" (true: any destination); the kernel
// refuses a child with capabilities its parent lacks (Upstream). Answers
// "Radur spawned successfully.\n  ID: {id}\n  Name: {name}" and, when the
// lineage was recorded, "\n  Session: {id}". A model profile is Unavailable
// in both shapes.
ToolOutcome tool_radur_spawn(const Json& input, RadurControl* kernel, const std::optional<std::string>& caller,
                             const std::optional<std::vector<std::string>>& allowed_tools);

}  // namespace corvexa::runtime
