#include "kernel/send/turn_tools.h"

#include "kernel/corvexa_kernel.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>

#include "core/fs.h"
#include "core/owner_only.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/registry/workspaces.h"
#include "memory/knowledge/proactive_turn_hooks.h"
#include "runtime/recall/sidecar_memory_extractor.h"
#include "runtime/tools/web/web_search.h"
#include "runtime/prompt/prompt_builder.h"
#include "runtime/tools/builtin/builtin_catalog.h"
#include "runtime/tools/builtin/builtin_dispatch.h"
#include "runtime/tools/process/process_tools.h"
#include "runtime/tools/tool_call.h"
#include "runtime/tools/gate/tool_gate.h"
#include "types/identity/capability.h"
#include "types/config/sections/parallel_tools.h"
#include "types/manifest/context/effective_compaction.h"
#include "runtime/tools/workspace/shared_upload.h"

namespace corvexa::kernel {

using Level = core::log::Level;

std::string local_time_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 128> text{};
  const std::size_t written = std::strftime(text.data(), text.size(), format, &local);
  return std::string(text.data(), written);
}

std::filesystem::path upload_store_dir(const types::KernelConfig& config) {
  return runtime::tools::workspace::upload_dir(config, config.home_dir);
}

std::vector<std::filesystem::path> turn_image_roots(const types::RadurManifest& manifest,
                                                    const types::KernelConfig& config) {
  std::vector<std::filesystem::path> roots = {upload_store_dir(config), config.home_dir / runtime::tools::builtin::kToolMediaFolder};
  if (manifest.workspace && !manifest.workspace->empty()) roots.emplace_back(*manifest.workspace);
  return roots;
}

std::vector<runtime::tools::workspace::NamedWorkspace> named_workspaces_of(const types::RadurManifest& manifest,
                                                         const types::KernelConfig& config) {
  std::vector<runtime::tools::workspace::NamedWorkspace> out;
  const auto root = config.effective_workspaces_dir();
  for (const auto& [alias, decl] : manifest.workspaces) {
    if (!decl.path) {
      core::log::event(Level::Warn, "Named workspace skipped: host mounts are not admitted",
                       {{"radur", manifest.name}, {"alias", alias}});
      continue;
    }
    auto dir = resolve_workspace_dir(root, decl.path, manifest.name, types::RadurId::from_name(manifest.name));
    if (!dir) {
      core::log::event(Level::Warn, "Named workspace skipped",
                       {{"radur", manifest.name}, {"alias", alias}, {"error", dir.error().display()}});
      continue;
    }
    if (auto made = core::create_private_directories(*dir); !made) {
      core::log::event(Level::Warn, "Named workspace skipped",
                       {{"radur", manifest.name}, {"alias", alias}, {"error", made.error().display()}});
      continue;
    }
    out.push_back({alias, *dir, decl.mode});
  }
  // The map's order is arbitrary; the tools see the aliases sorted.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.alias < b.alias; });
  return out;
}

runtime::turn::HarnessSettings harness_settings(const types::HarnessTomlConfig& section) {
  return {section.convergence_tool_only_turns, section.synthesize_thinking_only, section.empty_content_nudge};
}

runtime::turn::ParallelToolsSettings parallel_tools_settings(const types::ParallelToolsConfig& section) {
  return {section.enabled, section.max_concurrent, section.mcp_default_safety, section.mcp_readonly_allowlist};
}

runtime::turn::ToolResultLimits tool_result_limits(const types::ToolResultsConfig& section) {
  return {section.spill_threshold_bytes, section.max_bytes_per_turn, section.max_artifact_bytes,
          section.history_fold_after_turns, section.fold_min_batch_size};
}

namespace {

// The `[canvas]` limits the canvas tool applies.
runtime::turn::CanvasSettings canvas_settings(const types::KernelConfig& config) {
  runtime::turn::CanvasSettings settings;
  settings.max_html_bytes = config.canvas.max_html_bytes;
  settings.allowed_tags = config.canvas.allowed_tags;
  return settings;
}

}  // namespace

runtime::turn::LoopOptions configured_loop_options(const types::KernelConfig& config,
                                                   const std::optional<types::CompactionOverrides>& compaction) {
  runtime::turn::LoopOptions options;
  options.max_iterations = config.radur_max_iterations;
  if (config.max_history_messages) options.max_history = *config.max_history_messages;
  options.memory_budget_pct = config.memory_fact_budget_percent;
  options.compaction = types::effective_compaction(config.compaction, compaction);
  options.parallel_tools = parallel_tools_settings(config.parallel_tools);
  options.tool_results = tool_result_limits(config.tool_results);
  options.harness = harness_settings(config.harness);
  options.gateway_compression = config.gateway_compression;
  options.canvas = canvas_settings(config);
  return options;
}

std::shared_ptr<runtime::context::ContextEngine> make_turn_context_engine(CorvexaKernel& kernel,
                                                                          const types::KernelConfig& config,
                                                                          const types::RadurManifest& manifest) {
  return kernel.context_engines().for_radur(config, manifest);
}

std::shared_ptr<runtime::context::ContextEngine> compaction_context_engine(CorvexaKernel& kernel,
                                                                           const types::KernelConfig& config,
                                                                           const types::RadurManifest& manifest) {
  if (auto engine = make_turn_context_engine(kernel, config, manifest)) return engine;
  runtime::context::ContextEngineConfig engine_config;
  engine_config.compaction = types::effective_compaction(config.compaction, manifest.compaction);
  engine_config.stable_prefix_mode = config.stable_prefix_mode;
  return runtime::context::make_default_context_engine(engine_config, kernel.memory_substrate(), nullptr);
}

namespace {

// The operator's extractor program lives across turns, one child for one
// configuration: a changed section starts a new one and lets the old go.
std::shared_ptr<const types::MemoryExtractor> sidecar_extractor(const types::MemoryExtractorSidecarConfig& config) {
  static std::mutex mutex;
  static std::optional<types::MemoryExtractorSidecarConfig> current_config;
  static std::shared_ptr<const runtime::recall::SidecarMemoryExtractor> current;
  std::lock_guard lock(mutex);
  if (!current || current_config != config) {
    current = std::make_shared<const runtime::recall::SidecarMemoryExtractor>(config);
    current_config = config;
  }
  return current;
}

}  // namespace

std::shared_ptr<types::ProactiveMemoryHooks> make_turn_proactive_memory(
    const types::KernelConfig& config, const std::shared_ptr<memory::MemorySubstrate>& memory,
    std::shared_ptr<types::EmbeddingDriver> embedding, std::shared_ptr<const types::MemoryExtractor> model_extractor) {
  return make_proactive_store(config.proactive_memory, memory, std::move(embedding), std::move(model_extractor));
}

std::shared_ptr<memory::ProactiveTurnHooks> make_proactive_store(
    const types::ProactiveMemoryConfig& section, const std::shared_ptr<memory::MemorySubstrate>& memory,
    std::shared_ptr<types::EmbeddingDriver> embedding, std::shared_ptr<const types::MemoryExtractor> model_extractor) {
  if (!memory || (!section.auto_memorize && !section.auto_retrieve)) return nullptr;
  static const auto rule_based = std::make_shared<const types::DefaultMemoryExtractor>();
  std::shared_ptr<const types::MemoryExtractor> extractor = model_extractor ? std::move(model_extractor) : rule_based;
  // The operator's program wins over any extraction model.
  if (section.extractor_sidecar && runtime::recall::sidecar_configured(*section.extractor_sidecar)) {
    extractor = sidecar_extractor(*section.extractor_sidecar);
  }
  return std::make_shared<memory::ProactiveTurnHooks>(memory->pool(), memory->knowledge(), memory->semantic(), section,
                                                      std::move(extractor), std::move(embedding),
                                                      memory->proactive_upkeep());
}

namespace {

// The operator's exemptions from web_fetch's address guard.
std::vector<std::string> ssrf_allowed_hosts(const types::KernelConfig& config) { return config.web.fetch.ssrf_allowed_hosts; }

}  // namespace

std::unique_ptr<runtime::turn::ToolExecutor> make_turn_tool_executor(const types::RadurManifest& manifest,
                                                               const std::vector<types::ToolDefinition>& tools,
                                                               const types::KernelConfig& config,
                                                               std::vector<runtime::tools::workspace::NamedWorkspace> named_workspaces,
                                                               runtime::tools::process::ProcessManager* processes,
                                                               const std::filesystem::path& artifact_dir,
                                                               runtime::tools::workspace::CheckpointSnapshotter* checkpoints,
                                                               runtime::tools::workspace::FileReceiptSink* receipts,
                                                               TurnCaller caller,
                                                               const runtime::mcp::McpConnectionList* mcp) {
  runtime::tools::gate::ToolGateSettings settings;
  settings.sender_id = std::move(caller.sender_id);
  settings.channel = std::move(caller.channel);
  settings.chat_id = std::move(caller.chat_id);
  settings.sender_account_id = std::move(caller.account_id);
  settings.skip_guest_gate = caller.allow_unbound_sender;
  // Only what the turn offered may run, whatever name the model writes.
  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const auto& tool : tools) names.push_back(tool.name);
  settings.allowed_tools = std::move(names);
  if (manifest.workspace && !manifest.workspace->empty()) settings.workspace_root = *manifest.workspace;
  settings.named_workspaces = std::move(named_workspaces);
  settings.exec_policy = manifest.exec_policy.value_or(config.exec_policy);
  settings.docker_config = config.docker;
  settings.process_manager = processes;
  // shell_exec children join the registry that answers "is this caller a tool?".
  if (processes != nullptr) settings.process_registry = processes->registry();
  settings.artifact_dir = artifact_dir;
  settings.ssrf_allowed_hosts = ssrf_allowed_hosts(config);
  settings.web_search = std::make_shared<runtime::tools::web::ConfiguredWebSearch>(config.web);
  settings.web_fetch_max_file_bytes = config.web.fetch.max_file_bytes;
  // A snapshot of the workspace is taken before a tool changes files in it.
  settings.checkpoint_manager = checkpoints;
  settings.receipts = receipts;
  settings.mcp_connections = mcp;
  auto runner = std::make_shared<runtime::tools::gate::GatedToolRunner>(std::move(settings));
  return std::make_unique<runtime::tools::ToolCallCore>(std::move(runner), artifact_dir);
}

runtime::prompt::PromptContext turn_prompt_context(const types::RadurManifest& manifest,
                                                   const std::vector<types::ToolDefinition>& tools,
                                                   const TurnPromptFacts& facts) {
  runtime::prompt::PromptContext context;
  context.radur_name = manifest.name;
  context.radur_description = manifest.description;
  context.base_system_prompt = manifest.model.system_prompt;
  auto [names, hints] = runtime::prompt::collect_granted_tool_names_and_hints(tools);
  context.granted_tools = std::move(names);
  context.tool_descriptions = std::move(hints);
  if (manifest.workspace && !manifest.workspace->empty()) context.workspace_path = *manifest.workspace;
  context.current_date = local_time_text(kDateLineFormat);
  context.is_subagent = is_subagent_manifest(manifest);
  if (facts.workspace) {
    const auto& files = *facts.workspace;
    context.workspace_context = files.workspace_context;
    context.identity_md = files.identity_md;
    context.soul_md = files.soul_md;
    context.user_md = files.user_md;
    context.memory_md = files.memory_md;
    context.agents_md = files.agents_md;
    context.bootstrap_md = files.bootstrap_md;
    context.heartbeat_md = files.heartbeat_md;
    context.tools_md = files.tools_md;
  }
  context.include_heartbeat = manifest.autonomous.has_value();
  context.context_md = facts.context_md;
  context.peer_agents = facts.peers;
  context.canonical_context = facts.canonical_context;
  context.user_name = facts.user_name;
  context.active_goals = facts.active_goals;
  context.channel_type = facts.channel_type;
  context.sender_id = facts.sender_id;
  context.sender_display_name = facts.sender_display_name;
  context.is_group = facts.is_group;
  context.was_mentioned = facts.was_mentioned;
  context.dynamic_sections = facts.hook_sections;
  context.mcp_summary = facts.mcp_summary;
  return context;
}

bool is_subagent_manifest(const types::RadurManifest& manifest) {
  const auto subagent = manifest.metadata.find("is_subagent");
  return subagent != manifest.metadata.end() && subagent->second.is_boolean() && subagent->second.get<bool>();
}

std::string build_turn_system_prompt(const types::RadurManifest& manifest,
                                     const std::vector<types::ToolDefinition>& tools,
                                     const TurnPromptFacts& facts) {
  return runtime::prompt::build_system_prompt(turn_prompt_context(manifest, tools, facts));
}

}  // namespace corvexa::kernel
