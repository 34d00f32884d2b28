#pragma once

// The role of the kernel that gives tools the operator's limits: how long a
// call may run, which workspace roots are read-only, where uploads go.
// The defaults are those of a kernel that configures none of them.
// Threading: every operation may be called from any thread at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace corvexa::runtime {

// Seconds a tool call may run when nothing else is configured.
inline constexpr std::uint64_t kDefaultToolTimeoutSecs = 600;

class ToolPolicy {
 public:
  virtual ~ToolPolicy() = default;
  // Seconds one call of `tool_name` may run.
  virtual std::uint64_t tool_timeout_secs_for(std::string_view tool_name) {
    (void)tool_name;
    return kDefaultToolTimeoutSecs;
  }
  // The roots of the agent's read-only named workspaces.
  virtual std::vector<std::filesystem::path> readonly_workspace_prefixes(std::string_view radur_id) {
    (void)radur_id;
    return {};
  }
  // Where uploaded and generated files go; none when not configured.
  virtual std::optional<std::filesystem::path> effective_upload_dir() { return std::nullopt; }
  // Where channel attachments are downloaded; the reading tools may read
  // there. None when not configured.
  virtual std::optional<std::filesystem::path> channel_file_download_dir() { return std::nullopt; }
  // Whether a repeated read of an unchanged file is answered with a notice
  // (the context engine's deduplicate_file_reads, on by default).
  virtual bool deduplicate_file_reads() { return true; }
};

}  // namespace corvexa::runtime
