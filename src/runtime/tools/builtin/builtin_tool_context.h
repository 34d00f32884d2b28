#pragma once

// What a built-in tool handler is given besides the model's arguments: the
// calling agent, its workspace, named workspaces and command execution
// policy, the session and sender of the turn, the services some tools use
// (read receipts, workspace snapshots), and the stop token and deadline every
// wait of the call honours. Built per call by the caller; handlers only
// borrow it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/tools/workspace/workspace_paths.h"
#include "types/identity/ids.h"
#include "types/tool/exec_policy.h"

namespace corvexa::runtime::handle {
class KernelHandle;
}

namespace corvexa::runtime::tools::process {
class ProcessManager;
}

namespace corvexa::runtime::tools::workspace {
class FileReceiptSink;
class CheckpointSnapshotter;
}

namespace corvexa::runtime::tools::builtin {






struct BuiltinToolContext {
  std::string radur_id;              // the calling agent; background processes are kept per agent
  std::filesystem::path workspace;   // every path argument is confined beneath it
  types::ExecPolicy exec_policy;     // the agent's effective policy
  std::stop_token stop;              // the turn's cancellation
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  process::ProcessManager* processes = nullptr;  // borrowed; null when background processes are not offered
  std::filesystem::path artifact_dir;    // spilled results; empty: default_artifact_storage_dir()

  // The agent's named workspaces as the kernel reports them, and the
  // kernel's channel file download folder (readable by the reading tools).
  std::vector<workspace::NamedWorkspace> named_workspaces;
  std::optional<std::filesystem::path> channel_file_download_dir;
  // The turn's session and sender; absent when the call has none.
  std::optional<types::SessionId> session_id;
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  // The kernel's deduplicate_file_reads switch; false without a kernel.
  bool deduplicate_file_reads = false;
  // A fork or incognito turn: nothing of it is made to last (no receipts).
  bool ephemeral = false;
  handle::KernelHandle* kernel = nullptr;              // borrowed; null without a kernel (no editor bridge)
  workspace::FileReceiptSink* receipts = nullptr;         // borrowed; null: no read receipts
  workspace::CheckpointSnapshotter* checkpoints = nullptr;  // borrowed; null: no snapshot before writes

  // The workspace root, or nothing when the agent has none.
  std::optional<std::filesystem::path> workspace_root() const {
    if (workspace.empty()) return std::nullopt;
    return workspace;
  }
};

// The text handed back to the model: the tool's output, or the error text
// (a result marked as an error).
using BuiltinToolOutcome = std::expected<std::string, std::string>;

// One handler: the model's arguments (any JSON; a handler checks their shape)
// and the call's context. Never throws.
using BuiltinToolHandler = BuiltinToolOutcome (*)(const Json& input, const BuiltinToolContext& context);

// The refusal of a command tool called without a workspace to run in.
inline constexpr std::string_view kNoWorkspaceText = "No workspace directory is available for this agent.";

// The text of a required string argument, or the error naming it.
std::expected<std::string, std::string> required_string(const Json& input, std::string_view key);

// A non-negative integer argument, `fallback` when absent or null, or the
// error naming it.
std::expected<std::size_t, std::string> optional_count(const Json& input, std::string_view key, std::size_t fallback);

}  // namespace corvexa::runtime::tools::builtin
