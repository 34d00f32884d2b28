#include "kernel/prompt/prompt_hooks.h"

#include <utility>

namespace corvexa::kernel {

namespace {

constexpr std::string_view kBuildPhase = "build";

}  // namespace

Json agent_turn_hook_data(std::string_view call_site, std::string_view user_message, std::string_view session_id,
                          std::optional<std::string_view> channel, bool is_group, bool is_subagent,
                          const std::vector<std::string>& granted_tools) {
  return Json{{"phase", kBuildPhase},
              {"call_site", call_site},
              {"user_message", user_message},
              {"session_id", session_id},
              {"channel_type", channel ? Json(*channel) : Json(nullptr)},
              {"is_group", is_group},
              {"is_subagent", is_subagent},
              {"granted_tools", granted_tools}};
}

Json side_question_hook_data(std::string_view user_message) {
  return Json{{"phase", kBuildPhase},
              {"call_site", "ephemeral"},
              {"user_message", user_message},
              {"is_subagent", false},
              {"granted_tools", Json::array()}};
}

Json worker_hook_data(std::string_view user_message, const std::vector<std::string>& granted_tools,
                      const std::filesystem::path& mission_workspace) {
  return Json{{"phase", kBuildPhase},
              {"call_site", "ephemeral_worker"},
              {"user_message", user_message},
              {"is_subagent", true},
              {"granted_tools", granted_tools},
              {"mission_workspace", mission_workspace.string()}};
}

std::vector<runtime::turn::DynamicSection> collect_hook_prompt_sections(runtime::turn::HookRegistry& hooks,
                                                                         std::string radur_name, std::string radur_id,
                                                                         Json data) {
  return hooks.collect_prompt_sections(
      {std::move(radur_name), std::move(radur_id), types::HookEvent::BeforePromptBuild, std::move(data)});
}

}  // namespace corvexa::kernel
