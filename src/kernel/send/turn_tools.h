#pragma once

// What a kernel turn lends the agent loop besides the message: the
// executor of the tools it is offered (kernel/tools/tool_offer.h), their
// calls run through (the single-call core, the gate, the built-in dispatch)
// and the system prompt built from the manifest.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/memory_substrate.h"
#include "runtime/context/default_context_engine.h"
#include "runtime/context/workspace_context.h"
#include "runtime/prompt/prompt_builder.h"
#include "runtime/tools/workspace/workspace_paths.h"
#include "runtime/turn/loop_services.h"
#include "runtime/turn/loop_types.h"
#include "types/config/kernel_config.h"
#include "types/identity/radur.h"
#include "types/manifest/radur_manifest.h"
#include "types/tool/tool.h"

namespace corvexa::memory {
class ProactiveTurnHooks;
}

namespace corvexa::runtime::mcp {
class McpConnectionList;
}

namespace corvexa::runtime::tools::process {
class ProcessManager;
}


namespace corvexa::runtime::tools::workspace {
class CheckpointSnapshotter;
class FileReceiptSink;
}


namespace corvexa::kernel {

class CorvexaKernel;

// The agent's named workspaces declared with a `path`: each confined to the
// shared workspaces root and created there when missing. A declaration that
// leaves the root, or names a host `mount` (no mount roots are admitted in
// this build), is left out with a warning.
std::vector<runtime::tools::workspace::NamedWorkspace> named_workspaces_of(const types::RadurManifest& manifest,
                                                         const types::KernelConfig& config);

// The folder of the upload store: `[channels] file_download_dir` when set,
// else "uploads" under the home directory.
std::filesystem::path upload_store_dir(const types::KernelConfig& config);

// The folders a turn's image-file blocks may be read from: the upload store,
// the folder where tools put the media they make and fetch, and the agent's
// workspace when it has one. Nothing is created or resolved here.
std::vector<std::filesystem::path> turn_image_roots(const types::RadurManifest& manifest,
                                                    const types::KernelConfig& config);

// Who a turn's tool calls are made for, as the approval gate reads it: the
// channel sender of the message, or nobody for the daemon's own sends and
// its local operator (whose calls skip the unrecognised-sender default).
struct TurnCaller {
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> account_id;
  bool allow_unbound_sender = false;
};

// The executor of one turn's tool calls: each call passes the gate with the
// granted names as the allow-list, in the agent's workspace and under its
// command policy (the configuration's when the manifest has none); whole
// file reads leave their receipts in `receipts` (null: none are kept).
std::unique_ptr<runtime::turn::ToolExecutor> make_turn_tool_executor(const types::RadurManifest& manifest,
                                                               const std::vector<types::ToolDefinition>& tools,
                                                               const types::KernelConfig& config,
                                                               std::vector<runtime::tools::workspace::NamedWorkspace> named_workspaces,
                                                               runtime::tools::process::ProcessManager* processes,
                                                               const std::filesystem::path& artifact_dir,
                                                               runtime::tools::workspace::CheckpointSnapshotter* checkpoints = nullptr,
                                                               runtime::tools::workspace::FileReceiptSink* receipts = nullptr,
                                                               TurnCaller caller = {},
                                                               const runtime::mcp::McpConnectionList* mcp = nullptr);

// The `[parallel_tools]` section as the loop takes it: while it is not
// enabled, a reply's tool calls run one at a time.
runtime::turn::ParallelToolsSettings parallel_tools_settings(const types::ParallelToolsConfig& section);

// The `[harness]` section as the loop takes it.
runtime::turn::HarnessSettings harness_settings(const types::HarnessTomlConfig& section);

// The `[tool_results]` byte budgets and fold settings as a turn reads them.
runtime::turn::ToolResultLimits tool_result_limits(const types::ToolResultsConfig& section);

// The loop options every kernel turn takes from the configuration alike: the
// iteration and history caps, the memory fact budget and the
// `[parallel_tools]`, `[tool_results]`, `[harness]` and `[gateway_compression]`
// sections, with the `[compaction]` section under `compaction` overrides when
// they set anything. Each send path then sets what is its own.
runtime::turn::LoopOptions configured_loop_options(const types::KernelConfig& config,
                                                   const std::optional<types::CompactionOverrides>& compaction);

// The context engine an agent's turn runs with: the engine of its own
// `context_engine` block, else the kernel's global engine (both kept by the
// kernel, so equal blocks share one). None when the agent's
// `allowed_plugins` refuses the plug-in the governing section names.
std::shared_ptr<runtime::context::ContextEngine> make_turn_context_engine(CorvexaKernel& kernel,
                                                                          const types::KernelConfig& config,
                                                                          const types::RadurManifest& manifest);

// For work that must compact (a manual compaction): the agent's turn engine,
// else a plain default engine over the kernel's memory.
std::shared_ptr<runtime::context::ContextEngine> compaction_context_engine(CorvexaKernel& kernel,
                                                                           const types::KernelConfig& config,
                                                                           const types::RadurManifest& manifest);

// The proactive memory a turn recalls from and memorizes into, over the
// configuration's `[proactive_memory]` section: none without a memory
// substrate or when both `auto_memorize` and `auto_retrieve` are off. Facts
// are found by the configured extractor program when there is one, else by
// `model_extractor` when given, else by the rule-based extractor.
// With `embedding` (the kernel's, when boot built one), memories are
// recalled by meaning and stored with their vectors.
// The proactive memory store over `section` (its own copy): none without a
// memory substrate or when both `auto_memorize` and `auto_retrieve` are
// off. Facts are found by the configured extractor program when there is
// one, else by `model_extractor` when given, else by the rule-based
// extractor; with `embedding` memories are recalled by meaning and stored
// with their vectors.
std::shared_ptr<memory::ProactiveTurnHooks> make_proactive_store(
    const types::ProactiveMemoryConfig& section, const std::shared_ptr<memory::MemorySubstrate>& memory,
    std::shared_ptr<types::EmbeddingDriver> embedding = nullptr,
    std::shared_ptr<const types::MemoryExtractor> model_extractor = nullptr);

std::shared_ptr<types::ProactiveMemoryHooks> make_turn_proactive_memory(
    const types::KernelConfig& config, const std::shared_ptr<memory::MemorySubstrate>& memory,
    std::shared_ptr<types::EmbeddingDriver> embedding = nullptr,
    std::shared_ptr<const types::MemoryExtractor> model_extractor = nullptr);

// What the kernel gathered about a turn beyond its manifest and tools
// (kernel/prompt/turn_prompt.h); every member may be absent.
struct TurnPromptFacts {
  std::optional<runtime::context::CachedWorkspaceMetadata> workspace;  // identity files and workspace section
  std::optional<std::string> context_md;
  std::vector<runtime::prompt::PeerAgent> peers;
  std::optional<std::string> canonical_context;
  // The user's name as the agent stored it under "user_name" (for the
  // sender, when there is one).
  std::optional<std::string> user_name;
  std::vector<runtime::prompt::ActiveGoal> active_goals;
  std::optional<std::string> channel_type, sender_id, sender_display_name;
  bool is_group = false;
  bool was_mentioned = false;
  // What the hook registry's BeforePromptBuild handlers contributed.
  std::vector<runtime::turn::DynamicSection> hook_sections;
  // The connected MCP servers the agent may use, with their tools.
  std::string mcp_summary;
};

// Whether the manifest is a sub-agent's: its metadata holds "is_subagent"
// as the JSON boolean true.
bool is_subagent_manifest(const types::RadurManifest& manifest);

// The date line of a turn's prompt ("Friday, December 18, 2026 (2026-12-18
// UTC)"), and the clock time a blocking turn is told beside its message
// ("Friday, December 18, 2026 14:05 UTC"), both in strftime notation.
inline constexpr const char* kDateLineFormat = "%A, %B %d, %Y (%Y-%m-%d %Z)";
inline constexpr const char* kCurrentTimeFormat = "%A, %B %d, %Y %H:%M %Z";

// The current local time in the strftime `format`; empty when it does not
// fit 128 bytes.
std::string local_time_text(const char* format);

// What the system prompt of a turn is built from: the agent's name,
// description and own prompt, its granted tools, its workspace and today's
// date (a date, never the clock time, so the prompt prefix stays the same
// all day), and whatever `facts` holds (identity files, context file, peers,
// user name, canonical context, sender).
runtime::prompt::PromptContext turn_prompt_context(const types::RadurManifest& manifest,
                                                   const std::vector<types::ToolDefinition>& tools,
                                                   const TurnPromptFacts& facts = {});

// The system prompt built from turn_prompt_context.
std::string build_turn_system_prompt(const types::RadurManifest& manifest,
                                     const std::vector<types::ToolDefinition>& tools,
                                     const TurnPromptFacts& facts = {});

}  // namespace corvexa::kernel
