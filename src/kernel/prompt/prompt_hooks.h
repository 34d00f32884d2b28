#pragma once

// What the kernel's turns hand the hook registry before their system prompt
// is built: the event's data for each kind of turn, and the prompt sections
// the BeforePromptBuild handlers give back (capped and ordered by the
// registry). A handler that fails or gives nothing leaves the prompt as it
// would be without it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/turn/loop_services.h"

namespace corvexa::kernel {

// Where an agent's own turn was started: the blocking send or the streamed one.
inline constexpr std::string_view kBlockingCallSite = "execute_llm";
inline constexpr std::string_view kStreamingCallSite = "streaming";

// An agent's own turn: {"phase", "call_site" (`call_site`), "user_message",
// "session_id", "channel_type" (null without a channel), "is_group",
// "is_subagent", "granted_tools"}.
Json agent_turn_hook_data(std::string_view call_site, std::string_view user_message, std::string_view session_id,
                          std::optional<std::string_view> channel, bool is_group, bool is_subagent,
                          const std::vector<std::string>& granted_tools);

// A side question, which is offered no tool: {"phase", "call_site":
// "ephemeral", "user_message", "is_subagent": false, "granted_tools": []}.
Json side_question_hook_data(std::string_view user_message);

// An ephemeral worker: {"phase", "call_site": "ephemeral_worker",
// "user_message", "is_subagent": true, "granted_tools",
// "mission_workspace"}.
Json worker_hook_data(std::string_view user_message, const std::vector<std::string>& granted_tools,
                      const std::filesystem::path& mission_workspace);

// Blocking only as long as the handlers are. The sections `hooks` collects
// for the BeforePromptBuild event of the agent `radur_name` (`radur_id`).
std::vector<runtime::turn::DynamicSection> collect_hook_prompt_sections(runtime::turn::HookRegistry& hooks,
                                                                         std::string radur_name, std::string radur_id,
                                                                         Json data);

}  // namespace corvexa::kernel
