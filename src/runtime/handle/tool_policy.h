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
};

}  // namespace corvexa::runtime
