#pragma once

// The role of the kernel that gives tools the operator's limits: how long a
// call may run, which workspace roots are read-only, where uploads go.
// The limits and the roots a tool may touch decide, so they have no default;
// the settings keep those of a kernel that configures none of them.
// Threading: every operation may be called from any thread at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace corvexa::runtime::handle {

// Seconds a tool call may run when nothing else is configured.
inline constexpr std::uint64_t kDefaultToolTimeoutSecs = 600;

class ToolPolicy {
 public:
  virtual ~ToolPolicy() = default;
  // Non-blocking; any thread. Seconds one call of `tool_name` may run.
  // A limit, so it has no default.
  virtual std::uint64_t tool_timeout_secs_for(std::string_view tool_name) = 0;
  // Blocking (resolves, and creates when missing, the workspace folders);
  // any thread but an I/O loop's. The roots of the agent's read-only named
  // workspaces, which no tool may write; empty for an agent with none (an
  // agent the kernel does not know has none). Decides, so it has no
  // default.
  virtual std::vector<std::filesystem::path> readonly_workspace_prefixes(std::string_view radur_id) = 0;
  // Non-blocking; any thread. Where uploaded and generated files go; none
  // when not configured (the dispatch then picks its own folder under the
  // home directory).
  virtual std::optional<std::filesystem::path> effective_upload_dir() { return std::nullopt; }
  // Non-blocking; any thread. Where channel attachments are downloaded; the
  // reading tools may read there. Decides what may be read, so it has no
  // default; none when the kernel cannot be asked.
  virtual std::optional<std::filesystem::path> channel_file_download_dir() = 0;
  // Non-blocking; any thread. Whether a repeated read of an unchanged file
  // is answered with a notice (the context engine's deduplicate_file_reads,
  // on by default). A setting, not a permission.
  virtual bool deduplicate_file_reads() { return true; }
};

}  // namespace corvexa::runtime::handle
