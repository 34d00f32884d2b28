#pragma once

// The tools that message, show, start and stop the daemon's other agents:
// "radur_send", "radur_list", "radur_find", "radur_kill" and "radur_spawn".
// They reach the kernel only through its RadurControl role (and, for model
// profiles, its ModelProfileQuery role) and answer plain text. Stateless; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class ModelProfileQuery;
class RadurControl;
}

namespace corvexa::runtime::tools::agents {



// What "radur_send" knows of the turn that calls it.
struct RadurSendCaller {
  std::optional<std::string> radur_id;  // the calling agent, when known
  std::optional<std::string> chat_id;   // where a delegation's completion is forwarded
  std::uint32_t call_depth = 0;         // agent-to-agent sends nested around the turn
};

// "radur_send": "radur_id" (required: the target's id or name), "message"
// (required), "conversation_key" (a string, else ignored) and "async" (a
// boolean, else ignored; absent: asynchronous exactly when the caller is
// known). Refused, in this order: a target text equal to the caller's own id
// (InvalidParameter "radur_id"); a message or key carrying a secret
// (PermissionDenied "Taint violation (message|conversation_key): ...");
// a caller as deep as the kernel's `max_radur_call_depth` or deeper
// (PermissionDenied, the depth text); an asynchronous send without a caller
// (InvalidParameter "async"). The asynchronous form answers {"task_id",
// "status": "delegated", "note"} as compact JSON, or the target's reply when
// the kernel ran it at once; the blocking form answers the reply. Kernel
// refusals are Upstream.
ToolOutcome tool_radur_send(const Json& input, handle::RadurControl* kernel, const RadurSendCaller& caller);

// "radur_list": the input is ignored. "No agents currently running." when
// the kernel lists none; otherwise "Running agents ({count}):\n" then one
// line per agent in the kernel's order, "  - {name} (id: {id}, state:
// {state}, model: {provider}:{model})\n". "Kernel handle unavailable"
// without a kernel.
ToolOutcome tool_radur_list(handle::RadurControl* kernel);

// "radur_find": "query" (required string). No match answers "No agents
// found matching '{query}'."; otherwise a two-space indented JSON array of
// {"id", "name", "state", "description", "tags", "tools", "model"} with
// "model" as "{provider}:{model}".
ToolOutcome tool_radur_find(const Json& input, handle::RadurControl* kernel);

// "radur_kill": "radur_id" (required string, an id or a name). Success
// answers "Radur {radur_id} killed successfully." with the text as given;
// the kernel's refusal (no such agent, a failed tear-down) is Upstream.
ToolOutcome tool_radur_kill(const Json& input, handle::RadurControl* kernel);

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
// lineage was recorded, "\n  Session: {id}".
// "profile" pins either shape to a model profile of `catalog` (without one,
// Unavailable), within the calling agent's `[model.router_override]`; a
// permanent child inherits that override, and a capped caller may not name
// an explicit worker "model".
ToolOutcome tool_radur_spawn(const Json& input, handle::RadurControl* kernel, const std::optional<std::string>& caller,
                             const std::optional<std::vector<std::string>>& allowed_tools,
                             handle::ModelProfileQuery* catalog = nullptr);

}  // namespace corvexa::runtime::tools::agents
