#pragma once

// The agent manifest: the one record that defines an agent, from its name and
// model to its tools, schedule, grants, limits and behaviour settings.
//
// Operators write it as `radur.toml` (radur_manifest_toml.h); the store keeps
// it as a MessagePack blob (radur_manifest_blob.h); the API shows its JSON
// form (serde::to_json_value). Every form is derived from the one declaration
// below, so the 61 keys, their order, the lenient readers and the rules for
// leaving a field out exist once.
//
// A manifest is a plain value: copies are deep and independent, nothing is
// shared or locked. Use one from several threads only through copies or the
// holder's own lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/serde/json_codec.h"   // the lenient map reader of `metadata` reads JSON values
#include "core/serde/sorted_map.h"   // ... and of `tools`, hash maps
#include "core/version.h"
#include "types/manifest/async_tasks_config.h"
#include "types/identity/autonomous.h"
#include "types/manifest/model/channel_overrides.h"
#include "types/manifest/context/compaction_overrides.h"
#include "types/manifest/context/context_engine_config.h"
#include "types/manifest/context/context_injection.h"
#include "types/tool/exec_policy.h"
#include "types/manifest/model/fallback_model.h"
#include "types/manifest/forms/lenient.h"
#include "types/manifest/model/manifest_capabilities.h"
#include "types/manifest/manifest_trigger.h"
#include "types/model/model_config.h"
#include "types/model/model_routing.h"
#include "types/manifest/registry/orphan_policy.h"
#include "types/memory/proactive_memory.h"
#include "types/identity/radur.h"
#include "types/identity/resource_quota.h"
#include "types/model/response_format.h"
#include "types/identity/schedule.h"
#include "types/manifest/skill_workshop_config.h"
#include "types/model/thinking.h"
#include "types/manifest/tool_config.h"
#include "types/tool/tool_exec.h"
#include "types/tool/tool_profile.h"
#include "types/manifest/registry/workspace_decl.h"

namespace corvexa::types {

// The default of `name`: a manifest that never names its agent.
inline constexpr std::string_view kDefaultRadurName = "unnamed";
// The default of `module`: the built-in chat agent loop. Any other value is a
// module path relative to the home directory.
inline constexpr std::string_view kBuiltinChatModule = "builtin:chat";

// The definition of one agent: 61 fields in declaration order. The member
// initializers are the default manifest, which is also what every reader gives
// a key the input leaves out.
struct RadurManifest {
  std::string name{kDefaultRadurName};
  std::string version{core::kReleaseVersion};
  std::string description;
  std::string author;
  // Principal ("user:<name>" or "group:<name>") that owns what the agent
  // creates in a turn with no authenticated caller.
  std::optional<std::string> owner;
  // The agent template this agent was created from.
  std::optional<std::string> source_template;
  std::string module{kBuiltinChatModule};
  ScheduleMode schedule;
  SessionMode session_mode = SessionMode::Persistent;
  ModelConfig model;
  std::optional<std::vector<FallbackModel>> fallback_models;
  ResourceQuota resources;
  Priority priority = Priority::Normal;
  // What the agent may use. Its `tools` list is the grant surface;
  // `tool_allowlist` and `tool_blocklist` only narrow it.
  ManifestCapabilities capabilities;
  std::optional<ToolProfile> profile;
  // Per-tool parameters keyed by tool name.
  std::unordered_map<std::string, ToolConfig> tools;
  std::vector<std::string> skills;
  bool skills_disabled = false;
  std::vector<std::string> mcp_servers;
  // Channels the agent answers on; empty means every channel.
  std::vector<std::string> channels;
  bool mcp_disabled = false;
  std::unordered_map<std::string, Json> metadata;
  std::vector<std::string> tags;
  // Tiered routing; unset means the configuration's default routing.
  std::optional<ModelRoutingConfig> routing;
  std::optional<AutonomousConfig> autonomous;
  std::optional<std::string> pinned_model;
  // A file-system path, held as the text every form writes.
  std::optional<std::string> workspace;
  bool generate_identity_files = true;
  std::unordered_map<std::string, WorkspaceDecl> workspaces;
  // Which shell commands the agent may run; filled by resolve_exec_policy
  // when the author declared none.
  std::optional<ExecPolicy> exec_policy;
  // True when `exec_policy` is a copy of the global policy rather than the
  // author's own declaration.
  bool exec_policy_inherited = false;
  std::vector<std::string> tool_allowlist;
  std::vector<std::string> tool_blocklist;
  // Master switch: true removes every tool from the agent.
  bool tools_disabled = false;
  std::optional<ResponseFormat> response_format;
  bool enabled = true;
  // Context-engine plug-ins the agent may use; empty means all installed.
  std::vector<std::string> allowed_plugins;
  bool inherit_parent_context = true;
  std::optional<ThinkingConfig> thinking;
  std::vector<ContextInjection> context_injection;
  bool is_hand = false;
  WebSearchAugmentationMode web_search_augmentation = WebSearchAugmentationMode::Auto;
  bool auto_dream_enabled = false;
  std::optional<double> auto_dream_min_hours;
  std::optional<std::uint32_t> auto_dream_min_sessions;
  bool show_progress = true;
  bool auto_evolve = true;
  std::optional<ChannelOverrides> channel_overrides;
  // Unset: the configured or built-in default.
  std::optional<std::uint64_t> max_history_messages;
  std::optional<std::uint32_t> max_concurrent_invocations;
  // False suppresses the wake of a task assigned to the agent.
  std::optional<bool> assignee_wake;
  bool cache_context = false;
  std::optional<BackendKind> tool_exec_backend;
  SkillWorkshopConfig skill_workshop;
  ProactiveMemoryOverrides proactive_memory;
  std::optional<CompactionOverrides> compaction;
  std::optional<ContextEngineTomlConfig> context_engine;
  RlExportOverride rl_export;
  std::vector<ManifestTrigger> triggers;
  // What happens to a runtime trigger with no entry in `triggers`.
  OrphanPolicy reconcile_orphans = OrphanPolicy::Keep;
  AsyncTasksConfig async_tasks;

  friend bool operator==(const RadurManifest&, const RadurManifest&) = default;
};

// The number of fields, which is also one past the last field position (the
// integer key of the stored map and the element index of the positional form).
inline constexpr std::size_t kRadurManifestFieldCount = 61;
// The fields every written form holds; eight more are written only when set
// (or, for `exec_policy_inherited`, true and, for `triggers`, not empty).
inline constexpr std::size_t kRadurManifestAlwaysWritten = 53;

namespace manifest_detail {
constexpr bool is_false(const bool& b) { return !b; }
}  // namespace manifest_detail

// Every key may be left out (the default manifest fills it); unknown keys are
// skipped; a key given twice fails. Writers leave out `owner`,
// `source_template`, `fallback_models`, `tool_exec_backend`, `compaction` and
// `context_engine` when unset, `exec_policy_inherited` when false and
// `triggers` when empty; the hash maps are written in ascending key order.
constexpr auto serde_describe(serde::Tag<RadurManifest>) {
  using serde::field;
  using M = RadurManifest;
  return serde::record<M>(
             "RadurManifest",
             field("name", &M::name),
             field("version", &M::version),
             field("description", &M::description),
             field("author", &M::author),
             field("owner", &M::owner).omit_if_none(),
             field("source_template", &M::source_template).omit_if_none(),
             field("module", &M::module),
             field("schedule", &M::schedule),
             field("session_mode", &M::session_mode),
             field("model", &M::model),
             field("fallback_models", &M::fallback_models).read_with(option_vec_lenient<FallbackModel>).omit_if_none(),
             field("resources", &M::resources),
             field("priority", &M::priority),
             field("capabilities", &M::capabilities),
             field("profile", &M::profile),
             field("tools", &M::tools).read_with(map_lenient<std::unordered_map<std::string, ToolConfig>>),
             field("skills", &M::skills).read_with(vec_lenient<std::string>),
             field("skills_disabled", &M::skills_disabled),
             field("mcp_servers", &M::mcp_servers).read_with(vec_lenient<std::string>),
             field("channels", &M::channels).read_with(vec_lenient<std::string>),
             field("mcp_disabled", &M::mcp_disabled),
             field("metadata", &M::metadata).read_with(map_lenient<std::unordered_map<std::string, Json>>),
             field("tags", &M::tags).read_with(vec_lenient<std::string>),
             field("routing", &M::routing),
             field("autonomous", &M::autonomous),
             field("pinned_model", &M::pinned_model),
             field("workspace", &M::workspace),
             field("generate_identity_files", &M::generate_identity_files),
             field("workspaces", &M::workspaces),
             field("exec_policy", &M::exec_policy).read_with(exec_policy_lenient),
             field("exec_policy_inherited", &M::exec_policy_inherited).omit_if(manifest_detail::is_false),
             field("tool_allowlist", &M::tool_allowlist).read_with(vec_lenient<std::string>),
             field("tool_blocklist", &M::tool_blocklist).read_with(vec_lenient<std::string>),
             field("tools_disabled", &M::tools_disabled),
             field("response_format", &M::response_format),
             field("enabled", &M::enabled),
             field("allowed_plugins", &M::allowed_plugins).read_with(vec_lenient<std::string>),
             field("inherit_parent_context", &M::inherit_parent_context),
             field("thinking", &M::thinking),
             field("context_injection", &M::context_injection),
             field("is_hand", &M::is_hand),
             field("web_search_augmentation", &M::web_search_augmentation),
             field("auto_dream_enabled", &M::auto_dream_enabled),
             field("auto_dream_min_hours", &M::auto_dream_min_hours),
             field("auto_dream_min_sessions", &M::auto_dream_min_sessions),
             field("show_progress", &M::show_progress),
             field("auto_evolve", &M::auto_evolve),
             field("channel_overrides", &M::channel_overrides),
             field("max_history_messages", &M::max_history_messages),
             field("max_concurrent_invocations", &M::max_concurrent_invocations),
             field("assignee_wake", &M::assignee_wake),
             field("cache_context", &M::cache_context),
             field("tool_exec_backend", &M::tool_exec_backend).omit_if_none(),
             field("skill_workshop", &M::skill_workshop),
             field("proactive_memory", &M::proactive_memory),
             field("compaction", &M::compaction).omit_if_none(),
             field("context_engine", &M::context_engine).omit_if_none(),
             field("rl_export", &M::rl_export),
             field("triggers", &M::triggers).omit_if_empty(),
             field("reconcile_orphans", &M::reconcile_orphans),
             field("async_tasks", &M::async_tasks))
      .defaults_from_record();
}

// Gives the agent its command execution policy from the operator's global
// policy. A policy the author declared (set, not inherited) is kept; any other
// is replaced by a fresh copy of `global`, marked inherited, so a manifest
// resolved before follows later changes of the global policy.
//
// A declared policy never widens past the operator: its mode is capped at
// `global.mode` (deny is stricter than allowlist, which is stricter than
// full). An inherited policy takes full mode when the capabilities grant
// "*" or "shell_exec", unless the global mode is deny, which always holds.
//
// Changes only `exec_policy` and `exec_policy_inherited`; cannot fail. Needs
// exclusive access to `manifest`.
void resolve_exec_policy(RadurManifest& manifest, const ExecPolicy& global);

// The stricter of two execution modes.
ExecSecurityMode stricter_exec_mode(ExecSecurityMode a, ExecSecurityMode b);

// Why a manifest could not be written in one of its forms.
struct ManifestWriteError {
  std::string message;
  const std::string& display() const { return message; }
};

// Checks what every writer needs of a manifest before it starts: the paths it
// holds (`workspace`, and `path` and `mount` of each `workspaces` entry) must
// be valid UTF-8, since every form writes them as text. Fails with
// kWorkspacePathNotUtf8 ("path contains invalid UTF-8 characters").
std::expected<void, ManifestWriteError> check_manifest_writable(const RadurManifest& manifest);

}  // namespace corvexa::types
