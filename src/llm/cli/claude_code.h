#pragma once

// The Claude Code CLI ("claude -p") as a model. Every call starts one fresh
// process in print mode, writes the whole conversation to its standard input
// as one prompt and reads back either one JSON document (complete) or one
// JSON event per line (stream, with a silence watchdog and progress phases).
// The driver runs no tools: when it has an MCP bridge and the request offers
// tools, the CLI is pointed at the daemon's own "/mcp" endpoint, where the
// system's capability and role checks guard every call. When the CLI's own
// approval prompts are skipped it is always limited to that bridge's tools.
//
// The driver is shared; calls run at once and share nothing mutable.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llm/cli/cli_common.h"
#include "llm/driver_config.h"
#include "llm/llm_driver.h"

namespace corvexa::llm::cli {

// The files of one call: inline images staged for "@" references and the
// MCP bridge file. Removed when the record goes, on every way out.
struct ClaudePreparedPrompt {
  std::string prompt;
  std::optional<std::filesystem::path> image_dir;
  std::optional<std::filesystem::path> mcp_config_path;
  std::set<std::filesystem::path> extra_dirs;

  ClaudePreparedPrompt() = default;
  ClaudePreparedPrompt(ClaudePreparedPrompt&& other) noexcept;
  ClaudePreparedPrompt& operator=(ClaudePreparedPrompt&&) = delete;
  ~ClaudePreparedPrompt() { cleanup(); }
  void cleanup();
};

class ClaudeCodeDriver final : public LlmDriver {
 public:
  ClaudeCodeDriver(CliSettings settings, std::optional<std::filesystem::path> config_dir = std::nullopt,
                   std::optional<McpBridgeConfig> mcp_bridge = std::nullopt);

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::Anthropic; }
  bool is_coding_radur() const override { return true; }

  static std::optional<std::string> model_flag(std::string_view model);
  static std::vector<std::string> build_command_args(bool skip_permissions, std::string_view output_format,
                                                     bool verbose, const std::optional<std::string>& model);
  // The arguments after build_command_args: the bridge file and, whenever
  // approvals are skipped, the limit to the bridge's tools; then "--add-dir"s.
  std::vector<std::string> bridge_and_dir_args(const ClaudePreparedPrompt& prepared) const;
  std::expected<ClaudePreparedPrompt, LlmError> prepare_prompt(const CompletionRequest& request) const;
  std::map<std::string, std::string> child_environment(const CompletionRequest& request) const;

  // Authentication texts: Api 401; usage-limit texts: RateLimited 300000 ms.
  static std::optional<LlmError> detect_cli_error_in_text(std::string_view text);
  // A notice of the CLI rather than reply text (kept, never streamed).
  static bool is_cli_noise_text(std::string_view text);

 private:
  struct Started;
  std::expected<Started, LlmError> start(const CompletionRequest& request, bool streaming) const;

  CliSettings settings_;
  std::optional<std::filesystem::path> config_dir_;
  std::optional<McpBridgeConfig> mcp_bridge_;
};

// Whether `dir` holds ".credentials.json" or "credentials.json" (existence
// only; nothing is read).
bool claude_credentials_in_dir(const std::filesystem::path& dir);

}  // namespace corvexa::llm::cli
