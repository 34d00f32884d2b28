#include "runtime/tools/builtin/builtin_dispatch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "core/fs.h"
#include "core/http/proxied_client.h"
#include "core/log.h"
#include "runtime/documents/document_convert.h"
#include "runtime/tools/agents/cron_tools.h"
#include "runtime/handle/memory_reasoning.h"
#include "runtime/handle/model_profile_query.h"
#include "runtime/handle/goal_control.h"
#include "runtime/handle/semantic_memory.h"
#include "runtime/mcp/mcp_connection_list.h"
#include "runtime/tools/agents/knowledge_tools.h"
#include "runtime/tools/agents/event_publish_tool.h"
#include "runtime/tools/agents/kv_memory_tools.h"
#include "runtime/tools/agents/radur_roster_tools.h"
#include "runtime/tools/agents/radur_type_tool.h"
#include "runtime/tools/agents/reasoning_tool.h"
#include "runtime/tools/agents/goal_tools.h"
#include "runtime/tools/agents/semantic_memory_tools.h"
#include "runtime/tools/agents/task_queue_tools.h"
#include "runtime/tools/agents/wiki_tools.h"
#include "runtime/tools/agents/workflow_tools.h"
#include "runtime/tools/builtin/meta_tools.h"
#include "runtime/tools/process/process_tools.h"
#include "runtime/tools/shell/docker_exec_tool.h"
#include "runtime/tools/shell/shell_dispatch.h"
#include "runtime/tools/tool_error.h"
#include "runtime/tools/web/web_fetch_to_file.h"
#include "runtime/tools/web/web_search.h"
#include "runtime/tools/web/web_tools.h"
#include "runtime/tools/workspace/canvas_tool.h"
#include "runtime/tools/workspace/deliver_file.h"
#include "runtime/tools/workspace/image_analyze.h"
#include "runtime/tools/media/media_generation_tools.h"
#include "runtime/tools/media/media_understanding_tools.h"
#include "runtime/tools/workspace/location_tool.h"
#include "runtime/tools/workspace/search_tools.h"
#include "runtime/tools/workspace/workspace_tools.h"
#include "runtime/turn/loop_services.h"
#include "types/identity/capability.h"
#include "types/identity/home.h"
#include "types/tool/tool_compat.h"

namespace corvexa::runtime::tools::builtin {
namespace {

using core::log::Level;

struct HandlerEntry {
  std::string_view name;
  std::variant<BuiltinToolHandler, BuiltinToolArm> handler;
  DispatchNeed need = DispatchNeed::Nothing;
};

types::ToolResult document_convert_dispatch(const std::string& tool_use_id, const Json& input,
                                            const ToolDispatchContext& context);
types::ToolResult radur_type_create_dispatch(const std::string& tool_use_id, const Json& input,
                                             const ToolDispatchContext& context);
types::ToolResult image_analyze_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context);
BuiltinToolOutcome deliver_file_tool(const Json& input, const BuiltinToolContext& context);
BuiltinToolOutcome location_get_tool(const Json& input, const BuiltinToolContext& context);
types::ToolResult canvas_present_dispatch(const std::string& tool_use_id, const Json& input,
                                          const ToolDispatchContext& context);
types::ToolResult radur_list_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context);
types::ToolResult radur_find_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context);
types::ToolResult radur_kill_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context);
types::ToolResult radur_spawn_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context);
types::ToolResult radur_send_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context);
types::ToolResult task_post_dispatch(const std::string& tool_use_id, const Json& input,
                                     const ToolDispatchContext& context);
types::ToolResult memory_store_dispatch(const std::string& tool_use_id, const Json& input,
                                        const ToolDispatchContext& context);
types::ToolResult knowledge_add_entity_dispatch(const std::string& tool_use_id, const Json& input,
                                                const ToolDispatchContext& context);
types::ToolResult knowledge_add_relation_dispatch(const std::string& tool_use_id, const Json& input,
                                                  const ToolDispatchContext& context);
types::ToolResult knowledge_query_dispatch(const std::string& tool_use_id, const Json& input,
                                           const ToolDispatchContext& context);
types::ToolResult memory_recall_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context);
types::ToolResult memory_list_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context);
types::ToolResult task_claim_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context);
types::ToolResult task_complete_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context);
types::ToolResult task_list_dispatch(const std::string& tool_use_id, const Json& input,
                                     const ToolDispatchContext& context);
types::ToolResult task_status_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context);

// The cron and schedule tools, through the CronControl role.
agents::CronCaller cron_caller_of(const ToolDispatchContext& context) {
  return agents::CronCaller{context.caller_radur_id, context.sender_id, context.owner_principal};
}
template <auto Tool>
types::ToolResult cron_dispatch(const std::string& tool_use_id, const Json& input, const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, Tool(input, context.kernel, cron_caller_of(context)));
}
template <auto Tool>
types::ToolResult cron_list_dispatch(const std::string& tool_use_id, const Json& /*input*/,
                                     const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, Tool(context.kernel, cron_caller_of(context)));
}
template <auto Tool, bool Enabled>
types::ToolResult cron_toggle_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, Tool(input, context.kernel, cron_caller_of(context), Enabled));
}

// The wiki tools act for the calling agent and the person behind the turn.
template <auto Tool>
types::ToolResult wiki_dispatch(const std::string& tool_use_id, const Json& input, const ToolDispatchContext& context) {
  const agents::MemoryCaller caller{context.caller_radur_id, context.sender_id, context.channel};
  return tool_result_from_typed(tool_use_id, Tool(input, context.kernel, caller));
}

types::ToolResult event_publish_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_event_publish(input, context.kernel));
}

// "memory_reason" answers its refusals as plain text; a kernel handle
// without the reasoning role has no kernel access for it.
types::ToolResult memory_reason_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context) {
  auto* reasoning = dynamic_cast<handle::MemoryReasoning*>(context.kernel);
  auto answer = agents::tool_memory_reason(input, reasoning, context.caller_radur_id);
  if (!answer) return types::ToolResult::error(tool_use_id, std::move(answer.error()));
  return types::ToolResult::ok(tool_use_id, std::move(*answer));
}

// The semantic memory tools; a kernel handle without the role has no
// semantic memory for them.
template <ToolOutcome (*Tool)(const Json&, handle::SemanticMemory*, const agents::MemoryCaller&)>
types::ToolResult semantic_memory_dispatch(const std::string& tool_use_id, const Json& input,
                                           const ToolDispatchContext& context) {
  auto* semantic = dynamic_cast<handle::SemanticMemory*>(context.kernel);
  if (context.kernel != nullptr && semantic == nullptr) {
    return tool_result_from_error(tool_use_id, ToolError::unavailable("Semantic memory"));
  }
  const agents::MemoryCaller caller{context.caller_radur_id, context.sender_id, context.channel};
  return tool_result_from_typed(tool_use_id, Tool(input, semantic, caller));
}

// "goal_update"; a kernel handle without the goal role keeps no goals, which
// the tool reports as a missing kernel once its input is checked.
types::ToolResult goal_update_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id,
                                agents::tool_goal_update(input, dynamic_cast<handle::GoalControl*>(context.kernel)));
}

// The workflow tools: the caller, its session and its turn's owner go to
// the kernel with the input.
agents::WorkflowCaller workflow_caller_of(const ToolDispatchContext& context) {
  return agents::WorkflowCaller{context.caller_radur_id,
                                context.session_id ? std::optional(context.session_id->to_string()) : std::nullopt,
                                context.owner_principal};
}
types::ToolResult workflow_list_dispatch(const std::string& id, const Json&, const ToolDispatchContext& context) {
  return tool_result_from_typed(id, agents::tool_workflow_list(context.kernel));
}
types::ToolResult workflow_describe_dispatch(const std::string& id, const Json& input,
                                             const ToolDispatchContext& context) {
  return tool_result_from_typed(id, agents::tool_workflow_describe(input, context.kernel));
}
types::ToolResult workflow_create_dispatch(const std::string& id, const Json& input,
                                           const ToolDispatchContext& context) {
  return tool_result_from_typed(id, agents::tool_workflow_create(input, context.kernel, workflow_caller_of(context)));
}
types::ToolResult workflow_run_dispatch(const std::string& id, const Json& input, const ToolDispatchContext& context) {
  return tool_result_from_typed(id, agents::tool_workflow_run(input, context.kernel, workflow_caller_of(context)));
}
types::ToolResult workflow_start_dispatch(const std::string& id, const Json& input,
                                          const ToolDispatchContext& context) {
  return tool_result_from_typed(id, agents::tool_workflow_start(input, context.kernel, workflow_caller_of(context)));
}
types::ToolResult workflow_status_dispatch(const std::string& id, const Json& input,
                                           const ToolDispatchContext& context) {
  return tool_result_from_typed(id, agents::tool_workflow_status(input, context.kernel));
}
types::ToolResult workflow_cancel_dispatch(const std::string& id, const Json& input,
                                           const ToolDispatchContext& context) {
  return tool_result_from_typed(id, agents::tool_workflow_cancel(input, context.kernel));
}

// The media understanding tools read where the reading tools read and reach
// the kernel's media role.
template <ToolOutcome (*Tool)(const Json&, handle::MediaAccess*, const std::optional<std::filesystem::path>&,
                              std::span<const std::filesystem::path>)>
types::ToolResult media_dispatch(const std::string& tool_use_id, const Json& input, const ToolDispatchContext& context) {
  const std::vector<std::filesystem::path> roots = workspace::read_roots(builtin_context_of(context));
  return tool_result_from_typed(tool_use_id,
                                Tool(input, handle::media_access_of(context.kernel), context.workspace_root, roots));
}

// The media generation tools: the kernel's drivers, the workspace, the
// upload store and the call's own end.
template <ToolOutcome (*Tool)(const Json&, const media::GenerationCall&)>
types::ToolResult generation_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context) {
  media::GenerationCall call;
  if (auto* access = handle::media_access_of(context.kernel)) call.media = access->media_generation();
  call.workspace_root = context.workspace_root;
  call.deadline = context.deadline;
  call.stop = context.stop;
  if (Tool == media::tool_image_generate) {
    auto dir = dispatch_upload_dir(context.kernel);
    if (!dir) return tool_result_from_error(tool_use_id, ToolError::upstream_msg(std::move(dir.error())));
    call.upload_dir = std::move(*dir);
  }
  return tool_result_from_typed(tool_use_id, Tool(input, call));
}

template <ToolOutcome (*Tool)(const Json&, const ToolDispatchContext&)>
types::ToolResult process_dispatch(const std::string& tool_use_id, const Json& input,
                                   const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, Tool(input, context));
}

const std::array<HandlerEntry, 74> kHandlers = {{
    {"file_read", workspace::file_read_tool},
    {"file_write", workspace::file_write_tool},
    {"file_list", workspace::file_list_tool},
    {"code_search", workspace::code_search_tool},
    {"shell_exec", shell::shell_exec_dispatch},
    {"docker_exec", shell::docker_exec_dispatch},
    {"process_start", process_dispatch<process::tool_process_start>, DispatchNeed::Processes},
    {"process_poll", process_dispatch<process::tool_process_poll>, DispatchNeed::Processes},
    {"process_write", process_dispatch<process::tool_process_write>, DispatchNeed::Processes},
    {"process_kill", process_dispatch<process::tool_process_kill>, DispatchNeed::Processes},
    {"process_list", process_dispatch<process::tool_process_list>, DispatchNeed::Processes},
    {"system_time", workspace::system_time_tool},
    {"read_artifact", workspace::read_artifact_tool},
    {"apply_patch", workspace::apply_patch_tool},
    {"document_convert", document_convert_dispatch},
    {"radur_type_create", radur_type_create_dispatch, DispatchNeed::Kernel},
    {"radur_list", radur_list_dispatch, DispatchNeed::Kernel},
    {"radur_find", radur_find_dispatch, DispatchNeed::Kernel},
    {"radur_kill", radur_kill_dispatch, DispatchNeed::Kernel},
    {"radur_spawn", radur_spawn_dispatch, DispatchNeed::Kernel},
    {"radur_send", radur_send_dispatch, DispatchNeed::Kernel},
    {"task_post", task_post_dispatch, DispatchNeed::Kernel},
    {"task_claim", task_claim_dispatch, DispatchNeed::Kernel},
    {"task_complete", task_complete_dispatch, DispatchNeed::Kernel},
    {"task_list", task_list_dispatch, DispatchNeed::Kernel},
    {"task_status", task_status_dispatch, DispatchNeed::Kernel},
    {"event_publish", event_publish_dispatch, DispatchNeed::Kernel},
    {"memory_store", memory_store_dispatch, DispatchNeed::Kernel},
    {"memory_recall", memory_recall_dispatch, DispatchNeed::Kernel},
    {"memory_list", memory_list_dispatch, DispatchNeed::Kernel},
    {"knowledge_add_entity", knowledge_add_entity_dispatch, DispatchNeed::Kernel},
    {"knowledge_add_relation", knowledge_add_relation_dispatch, DispatchNeed::Kernel},
    {"knowledge_query", knowledge_query_dispatch, DispatchNeed::Kernel},
    {"memory_reason", memory_reason_dispatch, DispatchNeed::Kernel},
    {"memory_semantic_search", semantic_memory_dispatch<agents::tool_memory_semantic_search>, DispatchNeed::Kernel},
    {"memory_semantic_add", semantic_memory_dispatch<agents::tool_memory_semantic_add>, DispatchNeed::Kernel},
    {"memory_semantic_forget", semantic_memory_dispatch<agents::tool_memory_semantic_forget>, DispatchNeed::Kernel},
    {"memory_semantic_stats", semantic_memory_dispatch<agents::tool_memory_semantic_stats>, DispatchNeed::Kernel},
    {"memory_semantic_duplicates", semantic_memory_dispatch<agents::tool_memory_semantic_duplicates>,
     DispatchNeed::Kernel},
    {"memory_semantic_consolidate", semantic_memory_dispatch<agents::tool_memory_semantic_consolidate>,
     DispatchNeed::Kernel},
    {"web_fetch", web::web_fetch_dispatch},
    {"web_search", web::web_search_dispatch},
    {"image_analyze", image_analyze_dispatch},
    {"media_describe", media_dispatch<media::tool_media_describe>, DispatchNeed::Kernel},
    {"speech_to_text", media_dispatch<media::tool_speech_to_text>, DispatchNeed::Kernel},
    {"media_transcribe", media_dispatch<media::tool_media_transcribe>, DispatchNeed::Kernel},
    {"image_generate", generation_dispatch<media::tool_image_generate>, DispatchNeed::Kernel},
    {"text_to_speech", generation_dispatch<media::tool_text_to_speech>, DispatchNeed::Kernel},
    {"video_generate", generation_dispatch<media::tool_video_generate>, DispatchNeed::Kernel},
    {"video_status", generation_dispatch<media::tool_video_status>, DispatchNeed::Kernel},
    {"music_generate", generation_dispatch<media::tool_music_generate>, DispatchNeed::Kernel},
    {"deliver_file", deliver_file_tool},
    {"canvas_present", canvas_present_dispatch},
    {"location_get", location_get_tool},
    {"web_fetch_to_file", web::web_fetch_to_file_dispatch},
    {"schedule_create", cron_dispatch<agents::tool_schedule_create>, DispatchNeed::Kernel},
    {"schedule_list", cron_list_dispatch<agents::tool_schedule_list>, DispatchNeed::Kernel},
    {"schedule_delete", cron_toggle_dispatch<agents::tool_schedule_set_enabled, false>, DispatchNeed::Kernel},
    {"schedule_resume", cron_toggle_dispatch<agents::tool_schedule_set_enabled, true>, DispatchNeed::Kernel},
    {"cron_create", cron_dispatch<agents::tool_cron_create>, DispatchNeed::Kernel},
    {"cron_list", cron_list_dispatch<agents::tool_cron_list>, DispatchNeed::Kernel},
    {"cron_cancel", cron_toggle_dispatch<agents::tool_cron_set_enabled, false>, DispatchNeed::Kernel},
    {"cron_enable", cron_toggle_dispatch<agents::tool_cron_set_enabled, true>, DispatchNeed::Kernel},
    {"workflow_list", workflow_list_dispatch, DispatchNeed::Kernel},
    {"workflow_describe", workflow_describe_dispatch, DispatchNeed::Kernel},
    {"workflow_create", workflow_create_dispatch, DispatchNeed::Kernel},
    {"workflow_run", workflow_run_dispatch, DispatchNeed::Kernel},
    {"workflow_start", workflow_start_dispatch, DispatchNeed::Kernel},
    {"workflow_status", workflow_status_dispatch, DispatchNeed::Kernel},
    {"workflow_cancel", workflow_cancel_dispatch, DispatchNeed::Kernel},
    {"wiki_get", wiki_dispatch<agents::tool_wiki_get>, DispatchNeed::Kernel},
    {"wiki_search", wiki_dispatch<agents::tool_wiki_search>, DispatchNeed::Kernel},
    {"wiki_write", wiki_dispatch<agents::tool_wiki_write>, DispatchNeed::Kernel},
    {"goal_update", goal_update_dispatch, DispatchNeed::Kernel},
}};

// The tools answered before the input is looked at.
constexpr std::array<std::string_view, 3> kMetaTools = {"notify_owner", "tool_load", "tool_search"};

constexpr std::array<std::string_view, 10> kBrowserTools = {
    "browser_navigate",  "browser_click", "browser_type",   "browser_screenshot", "browser_read_page",
    "browser_close",     "browser_scroll", "browser_wait",  "browser_run_js",     "browser_back"};

// "document_convert": the path checked here, then the converter.
types::ToolResult document_convert_dispatch(const std::string& tool_use_id, const Json& input,
                                            const ToolDispatchContext& context) {
  const auto path = input.is_object() ? input.find("path") : input.end();
  if (!input.is_object() || path == input.end() || !path->is_string()) {
    return types::ToolResult::error(tool_use_id, "Missing required parameter 'path'");
  }
  const std::vector<std::filesystem::path> roots = workspace::read_roots(builtin_context_of(context));
  return tool_result_from_typed(tool_use_id,
                                documents::tool_document_convert(path->get<std::string>(), context.workspace_root, roots));
}

// "deliver_file" stores into the folder the API serves uploads from.
BuiltinToolOutcome deliver_file_tool(const Json& input, const BuiltinToolContext& context) {
  auto dir = dispatch_upload_dir(context.kernel);
  if (!dir) return std::unexpected(error_text(ToolError::upstream_msg(std::move(dir.error()))));
  return workspace::tool_deliver_file(input, context.workspace_root(), *dir);
}

// "canvas_present" under the calling turn's limits.
types::ToolResult canvas_present_dispatch(const std::string& tool_use_id, const Json& input,
                                          const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id,
                                workspace::tool_canvas_present(input, context.workspace_root,
                                                               context.canvas.max_html_bytes, context.canvas.allowed_tags));
}

// "location_get" reads no argument; a new client per call carries the
// operator's current proxy.
BuiltinToolOutcome location_get_tool(const Json& /*input*/, const BuiltinToolContext& context) {
  const auto client = core::http::proxied_client();
  auto located = workspace::tool_location_get(*client, workspace::kLocationServiceBase, context.stop);
  if (!located) return std::unexpected(error_text(located.error()));
  return std::move(*located);
}

// "image_analyze" reads where the reading tools read.
types::ToolResult image_analyze_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context) {
  const std::vector<std::filesystem::path> roots = workspace::read_roots(builtin_context_of(context));
  return tool_result_from_typed(tool_use_id, workspace::tool_image_analyze(input, roots, context.workspace_root));
}

types::ToolResult radur_type_create_dispatch(const std::string& tool_use_id, const Json& input,
                                             const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_radur_type_create(input, context.kernel));
}

// "radur_list" never sees its input.
types::ToolResult radur_list_dispatch(const std::string& tool_use_id, const Json& /*input*/,
                                      const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_radur_list(context.kernel));
}

types::ToolResult radur_find_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_radur_find(input, context.kernel));
}

types::ToolResult radur_kill_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_radur_kill(input, context.kernel));
}

types::ToolResult radur_spawn_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id,
                                agents::tool_radur_spawn(input, context.kernel, context.caller_radur_id,
                                                         context.allowed_tools,
                                                         handle::model_profile_query_of(context.kernel)));
}

types::ToolResult radur_send_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context) {
  const agents::RadurSendCaller caller{context.caller_radur_id, context.chat_id, context.call_depth};
  return tool_result_from_typed(tool_use_id, agents::tool_radur_send(input, context.kernel, caller));
}

types::ToolResult task_post_dispatch(const std::string& tool_use_id, const Json& input,
                                     const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_task_post(input, context.kernel, context.caller_radur_id));
}

// "task_claim" never sees its input.
types::ToolResult task_claim_dispatch(const std::string& tool_use_id, const Json& /*input*/,
                                      const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_task_claim(context.kernel, context.caller_radur_id));
}

types::ToolResult task_complete_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_task_complete(input, context.kernel, context.caller_radur_id));
}

types::ToolResult task_list_dispatch(const std::string& tool_use_id, const Json& input,
                                     const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_task_list(input, context.kernel));
}

types::ToolResult task_status_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_task_status(input, context.kernel));
}

agents::MemoryCaller memory_caller_of(const ToolDispatchContext& context) {
  return agents::MemoryCaller{context.caller_radur_id, context.sender_id, context.channel};
}

types::ToolResult memory_store_dispatch(const std::string& tool_use_id, const Json& input,
                                        const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_memory_store(input, context.kernel, memory_caller_of(context)));
}

types::ToolResult memory_recall_dispatch(const std::string& tool_use_id, const Json& input,
                                         const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_memory_recall(input, context.kernel, memory_caller_of(context)));
}

types::ToolResult memory_list_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_memory_list(input, context.kernel, memory_caller_of(context)));
}

types::ToolResult knowledge_add_entity_dispatch(const std::string& tool_use_id, const Json& input,
                                                const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_knowledge_add_entity(input, context.kernel, context.sender_id));
}

types::ToolResult knowledge_add_relation_dispatch(const std::string& tool_use_id, const Json& input,
                                                  const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_knowledge_add_relation(input, context.kernel, context.sender_id));
}

types::ToolResult knowledge_query_dispatch(const std::string& tool_use_id, const Json& input,
                                           const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, agents::tool_knowledge_query(input, context.kernel));
}

// The tools answered before the input is looked at; none for other names.
std::optional<types::ToolResult> meta_tool_call(const std::string& tool_use_id, std::string_view name,
                                                const Json& input, const ToolDispatchContext& context) {
  if (name == "notify_owner") return tool_notify_owner(tool_use_id, input);
  std::optional<types::ToolResult> result;
  if (name == "tool_load") result = tool_meta_load(input, context.available_tools);
  if (name == "tool_search") result = tool_meta_search(input, context.available_tools);
  if (result) result->tool_use_id = tool_use_id;
  return result;
}

const HandlerEntry* find_entry(std::string_view name) {
  for (const HandlerEntry& entry : kHandlers) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

types::ToolResult run_plain(const std::string& tool_use_id, std::string_view name, BuiltinToolHandler handler,
                            const Json& input, const BuiltinToolContext& context) {
  try {
    BuiltinToolOutcome outcome = handler(input, context);
    if (!outcome) return types::ToolResult::error(tool_use_id, std::move(outcome.error()));
    return types::ToolResult::ok(tool_use_id, std::move(*outcome));
  } catch (const std::exception& e) {
    core::log::event(Level::Warn, "Built-in tool failed", {{"tool", name}, {"error", e.what()}});
    return types::ToolResult::error(tool_use_id, std::string("Tool failed: ") + e.what());
  }
}

types::ToolResult mcp_call(const std::string& tool_use_id, const std::string& name, const Json& input,
                           const ToolDispatchContext& context) {
  if (context.allowed_tools) {
    bool allowed = false;
    for (const std::string& pattern : *context.allowed_tools) {
      if (types::glob_matches(pattern, name)) {
        allowed = true;
        break;
      }
    }
    if (!allowed) {
      core::log::event(Level::Warn, "MCP tool not in agent's allowed_tools list", {{"tool", name}});
      types::ToolResult result = types::ToolResult::with_status(
          tool_use_id, "Permission denied: MCP tool '" + name + "' is not in the agent's allowed tools list",
          types::ToolExecutionStatus::Denied);
      result.is_error = true;
      return result;
    }
  }
  if (context.mcp_connections == nullptr) return tool_result_from_error(tool_use_id, ToolError::unavailable("MCP"));
  const auto caller = mcp::CallerContext::from_parts(
      context.sender_id, context.channel, context.chat_id,
      context.session_id ? std::optional<std::string>(context.session_id->to_string()) : std::nullopt);
  auto result = context.mcp_connections->call(name, input, caller, context.stop);
  if (!result) return tool_result_from_error(tool_use_id, ToolError::upstream_msg(std::move(result.error())));
  return types::ToolResult::ok(tool_use_id, std::move(*result));
}

bool lent(DispatchNeed need, const DispatchServices& services) {
  switch (need) {
    case DispatchNeed::Nothing: return true;
    case DispatchNeed::Kernel: return services.kernel;
    case DispatchNeed::Processes: return services.process_manager;
  }
  return false;
}

}  // namespace

bool builtin_tool_dispatches(std::string_view name, const DispatchServices& services) {
  if (std::find(kMetaTools.begin(), kMetaTools.end(), name) != kMetaTools.end()) return true;
  const HandlerEntry* entry = find_entry(name);
  return entry != nullptr && lent(entry->need, services);
}

BuiltinToolHandler find_builtin_tool_handler(std::string_view name) {
  const HandlerEntry* entry = find_entry(name);
  if (entry == nullptr) return nullptr;
  const auto* plain = std::get_if<BuiltinToolHandler>(&entry->handler);
  return plain != nullptr ? *plain : nullptr;
}

types::ToolResult run_builtin_tool(const types::ToolCall& call, const BuiltinToolContext& context) {
  const BuiltinToolHandler handler = find_builtin_tool_handler(call.name);
  if (handler == nullptr) return types::ToolResult::error(call.id, "Unknown tool: " + call.name);
  return run_plain(call.id, call.name, handler, call.input, context);
}

BuiltinToolContext builtin_context_of(const ToolDispatchContext& context) {
  BuiltinToolContext out;
  out.radur_id = context.caller_radur_id.value_or(std::string());
  out.workspace = context.workspace_root.value_or(std::filesystem::path());
  out.exec_policy = context.exec_policy.value_or(types::ExecPolicy{});
  out.stop = context.stop;
  out.deadline = context.deadline;
  out.processes = context.process_manager;
  out.artifact_dir = context.artifact_dir;
  out.named_workspaces = context.named_workspaces;
  out.session_id = context.session_id;
  out.sender_id = context.sender_id;
  out.channel = context.channel;
  out.chat_id = context.chat_id;
  out.kernel = context.kernel;
  out.receipts = context.receipts;
  out.checkpoints = context.checkpoint_manager;
  out.ephemeral = context.ephemeral;
  if (context.kernel != nullptr) {
    out.deduplicate_file_reads = context.kernel->deduplicate_file_reads();
    out.channel_file_download_dir = context.kernel->channel_file_download_dir();
  }
  return out;
}

std::expected<std::filesystem::path, std::string> dispatch_upload_dir(handle::ToolPolicy* kernel) {
  if (kernel != nullptr) {
    if (auto dir = kernel->effective_upload_dir()) return *dir;
  }
  // Never a fixed folder of the shared temporary directory, which any local
  // user could create first or read.
  auto home = types::home_dir();
  if (!home) return std::unexpected("no home directory for uploads: " + home.error().display());
  std::filesystem::path dir = *home / kToolMediaFolder;
  if (auto made = core::ensure_private_dir(dir, core::PrivateDirCheck::NoAccessByOthers); !made) {
    return std::unexpected("upload folder " + dir.string() + " cannot be used: " + made.error().display());
  }
  return dir;
}

types::ToolResult dispatch_tool_call(const std::string& tool_use_id, std::string_view tool_name, const Json& given,
                                     const ToolDispatchContext& context) {
  const std::string name(types::normalize_tool_name(tool_name));
  if (auto meta = meta_tool_call(tool_use_id, name, given, context)) return std::move(*meta);
  auto expanded = workspace::expand_alias_in_tool_input(name, given, context.named_workspaces);
  if (!expanded) return types::ToolResult::error(tool_use_id, std::move(expanded.error()));
  const Json& input = *expanded ? **expanded : given;
  if (const HandlerEntry* entry = find_entry(name)) {
    if (const auto* arm = std::get_if<BuiltinToolArm>(&entry->handler)) return (*arm)(tool_use_id, input, context);
    return run_plain(tool_use_id, name, std::get<BuiltinToolHandler>(entry->handler), input,
                     builtin_context_of(context));
  }
  if (std::find(kBrowserTools.begin(), kBrowserTools.end(), name) != kBrowserTools.end()) {
    // No browser runs inside the tool runtime yet.
    return tool_result_from_error(tool_use_id, ToolError::unavailable("Browser tools"));
  }
  if (name.size() > 3 && name.starts_with("mcp_")) return mcp_call(tool_use_id, name, input, context);
  // Skill tools: no skill registry serves the tool runtime yet, so no skill
  // provides the name.
  return tool_result_from_error(tool_use_id, ToolError::not_found("Tool", name));
}

}  // namespace corvexa::runtime::tools::builtin
