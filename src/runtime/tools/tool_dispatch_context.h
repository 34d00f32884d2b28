#pragma once

// Everything the calling turn can lend one tool call: the agent, the
// message that started the turn, the workspace and the policies, and the
// services some tools use. The gate fills it once per call; the dispatch and
// the handlers only read it. Optional values are absent when the caller has
// none; borrowed pointers outlive the call.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/tools/shell/dangerous_command.h"
#include "runtime/tools/workspace/workspace_paths.h"
#include "runtime/turn/loop_types.h"
#include "types/config/sections/docker_sandbox.h"
#include "types/identity/ids.h"
#include "types/tool/exec_policy.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::handle {
class KernelHandle;
}

namespace corvexa::runtime::inputs {
class WebSearchEngine;
}  // namespace corvexa::runtime::inputs

namespace corvexa::runtime::mcp {
class McpConnectionList;
}

namespace corvexa::runtime::tools::process {
class ProcessManager;
class ProcessRegistry;
}

namespace corvexa::runtime::tools::workspace {
class FileReceiptSink;
class CheckpointSnapshotter;
}

namespace corvexa::runtime::tools {




// Services whose tools come with their own work; until then a call that
// needs one is answered as unavailable.
class SkillRegistry;
class BrowserManager;



// An agent's dangerous command checker, shared by its calls: read under the
// shared lock for one check, changed under the exclusive one.
struct SharedDangerousChecker {
  std::shared_mutex mutex;
  shell::DangerousCommandChecker checker;
};

struct ToolDispatchContext {
  std::optional<std::vector<std::string>> allowed_tools;  // capability patterns
  std::optional<std::vector<types::ToolDefinition>> available_tools;
  std::optional<std::string> caller_radur_id;
  std::optional<std::vector<std::string>> allowed_skills;  // empty or absent: all
  std::optional<std::vector<std::string>> env_passthrough_names;
  std::optional<std::filesystem::path> workspace_root;
  // The agent's named workspaces ("@alias" paths of the file tools).
  std::vector<workspace::NamedWorkspace> named_workspaces;
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> sender_account_id;
  std::optional<turn::SessionInterrupt> interrupt;
  // The call's own stop: its time limit and the end of the turn.
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  handle::KernelHandle* kernel = nullptr;
  SkillRegistry* skill_registry = nullptr;
  const mcp::McpConnectionList* mcp_connections = nullptr;
  BrowserManager* browser_manager = nullptr;
  std::optional<types::ExecPolicy> exec_policy;
  // The `[docker]` settings of the containers docker_exec runs in; none:
  // that tool answers unavailable.
  std::optional<types::DockerSandboxConfig> docker_config;
  process::ProcessManager* process_manager = nullptr;
  std::shared_ptr<process::ProcessRegistry> process_registry;
  std::uint64_t spill_threshold_bytes = 0;  // 0: 16384
  std::uint64_t max_artifact_bytes = 0;     // 0: 67108864
  std::shared_ptr<SharedDangerousChecker> dangerous_command_checker;
  std::optional<std::string> owner_principal;  // display form ("user:<id>" or "group:<id>")
  std::optional<types::SessionId> session_id;
  // How many agent-to-agent sends are nested around the calling turn (0 for
  // a turn no agent started); "radur_send" refuses at the kernel's limit.
  std::uint32_t call_depth = 0;
  // The calling turn's canvas limits.
  turn::CanvasSettings canvas;
  std::filesystem::path artifact_dir;  // empty: default_artifact_storage_dir()
  // The operator's exemptions from web_fetch's address guard: host names and
  // address ranges ([web.fetch] ssrf_allowed_hosts).
  std::vector<std::string> ssrf_allowed_hosts;
  // The byte cap of one web_fetch_to_file download ([web.fetch]
  // max_file_bytes); 0: 52428800.
  std::uint64_t web_fetch_max_file_bytes = 0;
  // The configured web search engine; none: DuckDuckGo's HTML pages.
  std::shared_ptr<inputs::WebSearchEngine> web_search;
  workspace::FileReceiptSink* receipts = nullptr;                 // null: no read receipts
  workspace::CheckpointSnapshotter* checkpoint_manager = nullptr;  // null: no snapshot before writes
  // A fork or incognito turn: nothing of it is made to last (no receipts).
  bool ephemeral = false;
};

}  // namespace corvexa::runtime::tools
